// The dispatcher on standard input and output, for tests and benchmarks: one JSON call per
// input line, one JSON answer or event per output line.
#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "core/json_text.h"
#include "platform/folders.h"
#include "platform/program_end.h"

namespace fs = std::filesystem;
using namespace quillow;

namespace {

// Writes whole lines; answers of concurrent calls never mix.
class LineWriter {
 public:
  // The lock spans the bytes, the newline and the flush, so each line arrives whole and is visible
  // to the reading process at once.
  void write(const std::string& line) {
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp(LineWriter& out, std::optional<fs::path> app_data, std::optional<fs::path> exe_dir, std::string api)
      : out_(out), app_data_(std::move(app_data)), exe_dir_(std::move(exe_dir)), api_(std::move(api)) {}
  // The payload is inserted as it is, so callers must pass JSON text; only the event name is
  // escaped.
  void emit(std::string_view event, std::string payload) const override {
    std::string line = "{\"event\":";
    append_json_string(line, event);
    line += ",\"payload\":";
    line += payload;
    line += '}';
    out_.write(line);
  }
  std::optional<fs::path> app_data_dir() const override { return app_data_; }
  std::optional<fs::path> exe_dir() const override { return exe_dir_; }
  std::string api_base() const override { return api_; }

 private:
  LineWriter& out_;
  std::optional<fs::path> app_data_, exe_dir_;
  std::string api_;
};

// Counts calls not answered yet, so the harness can wait for them at the end of input.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(mu_);
    // Waiters are woken only when the count reaches zero.
    if (--n_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long n_ = 0;
};

std::string answer_line(const std::string& id_json, const Reply& reply) {
  std::string line = "{\"id\":" + id_json;
  if (reply) {
    // The success value is already JSON and goes in raw; an error is escaped as a JSON string.
    line += ",\"ok\":" + *reply;
  } else {
    line += ",\"err\":";
    append_json_string(line, reply.error());
  }
  return line + "}";
}

std::optional<fs::path> fresh_app_data() {
  auto tmp = temp_dir();
  if (!tmp) return std::nullopt;
  std::string templ = (*tmp / "headless-appdata-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder; on any failure the app runs with
  // no app data folder.
  if (!::mkdtemp(templ.data())) return std::nullopt;
  return fs::path(templ);
}

int usage() {
  std::fprintf(stderr, "usage: quillow-headless [--exe-dir DIR] [--app-data DIR|none] [--api-base URL]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  end_program_work_on_ending_signals();
  std::optional<fs::path> exe_dir = executable_dir();
  // The outer optional is empty when --app-data was not given, which later means a fresh temporary
  // folder; an empty inner value means "none".
  std::optional<std::optional<fs::path>> app_data;
  std::string api = QUILLOW_API_BASE;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Every option takes a value, so a lone trailing option prints the usage and exits with 2.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (opt == "--exe-dir") {
      exe_dir = fs::absolute(value);
    } else if (opt == "--app-data") {
      app_data = value == "none" ? std::optional<fs::path>() : std::optional<fs::path>(fs::absolute(value));
    } else if (opt == "--api-base") {
      api = value;
    } else {
      return usage();
    }
  }
  if (!app_data) app_data = fresh_app_data();

  LineWriter out;
  Outstanding outstanding;
  auto app = std::make_shared<HeadlessApp>(out, *app_data, exe_dir, api);

  std::string line;
  while (std::getline(std::cin, line)) {
    // With exceptions off, unparsable input yields a discarded value rather than throwing.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      out.write(R"({"id":null,"err":"input line is not a JSON object"})");
      continue;
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      out.write(R"({"id":null,"err":"input line has no text \"cmd\""})");
      continue;
    }
    // The id is echoed back as its serialized JSON, whatever its type; without one the answer
    // carries null.
    const std::string id_json = request.contains("id") ? request["id"].dump() : "null";
    // Counted before dispatch, so wait_all cannot return while this call's responder is still
    // pending.
    outstanding.add();
    Responder reply([&out, &outstanding, id_json](Reply r) {
      out.write(answer_line(id_json, r));
      outstanding.done();
    });
    Call call{cmd->get<std::string>(), request.contains("args") ? request["args"] : nlohmann::json::object(),
              reply, "main", app};
    // The name is copied because call is moved into dispatch_invoke.
    const std::string name = call.command;
    // An unknown command is still answered through the responder, so its done balances the add
    // above.
    if (!dispatch_invoke(std::move(call))) reply.err(not_found_text(name));
  }
  // All answers must be written before program work ends and the process exits.
  outstanding.wait_all();
  end_program_work();
  std::fflush(stdout);
  // Detached workers may still be parked; end without running static destructors under them.
  std::_Exit(0);
}
