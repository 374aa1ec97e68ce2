// The desktop program's shell with a test page in place of the front end, and a few test
// commands beside the real dispatcher, so that a test can prove each service of the shell in
// the real web view. The page reports its findings through test_report.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_context.h"
#include "app/dispatch.h"
#include "core/json_text.h"
#include "shell/module.h"
#include "shell/shell.h"

namespace quillow {
const shell::AssetTable& shell_test_assets();
}

namespace {

using nlohmann::json;

// Answers from a thread of its own, as the program's task commands do.
template <class Work>
void on_worker(quillow::Call call, Work work) {
  std::thread([call = std::move(call), work = std::move(work)]() mutable { work(call); }).detach();
}

bool handle(quillow::Call call) {
  const std::string& name = call.command;
  if (name == "test_echo") {
    on_worker(std::move(call), [](quillow::Call& c) { c.reply.ok(json{{"echo", c.args}}.dump()); });
  } else if (name == "test_fail") {
    on_worker(std::move(call), [](quillow::Call& c) { c.reply.err("测试失败: \"quoted\" \\ text"); });
  } else if (name == "test_emit_from_worker") {
    on_worker(std::move(call), [](quillow::Call& c) {
      const std::string event = c.args.value("event", "worker-event");
      const int count = c.args.value("count", 1);
      for (int i = 0; i < count; ++i) {
        std::string payload;
        quillow::JsonObjectWriter(payload).signed_number("n", i).text("text", "事件 \"x\"").finish();
        c.app->emit(event, std::move(payload));
      }
      c.reply.ok("null");
    });
  } else if (name == "test_fixtures") {
    const char* dir = std::getenv("QUILLOW_TEST_FIXTURES");
    call.reply.ok(json(dir ? dir : "").dump());
  } else if (name == "test_report") {
    std::printf("SHELL-TEST-REPORT %s\n", call.args.dump().c_str());
    std::fflush(stdout);
    call.reply.ok("null");
  } else {
    return quillow::dispatch_invoke(std::move(call));
  }
  return true;
}

}  // namespace

int main() {
  auto context = quillow::app_context();
  context.assets = &quillow::shell_test_assets();
  auto ran = quillow::shell::Builder()
                 .plugin(quillow::shell::dialog_module())
                 .invoke_handler(handle)
                 .run(std::move(context));
  if (!ran) {
    std::fprintf(stderr, "启动失败: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
