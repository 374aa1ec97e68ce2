#include "models/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/json_text.h"
#include "core/payload_writer.h"
#include "models/http_client.h"
#include "models/store.h"
#include "platform/end_register.h"
#include "platform/os_error.h"

namespace quillow {
namespace fs = std::filesystem;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The percent as the message shows it: no decimals, ties to the even neighbour.
std::string whole_percent(float p) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(p), std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

// Two downloads that would write the same part file (two calls for one model at once, or two
// models that share a file) take turns: each holds the part path's lock from the check of its
// target until its part file is gone or renamed.
class PartFileLocks {
 public:
  static std::shared_ptr<std::mutex> lock_for(const fs::path& part) {
    std::error_code ec;
    fs::path key = fs::absolute(part, ec);
    if (ec) key = part;
    static std::mutex registry_mu;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::lock_guard guard(registry_mu);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = registry[key.lexically_normal().string()];
    auto mu = slot.lock();
    if (!mu) {
      mu = std::make_shared<std::mutex>();
      slot = mu;
    }
    return mu;
  }
};

// Writes the final response of one attempt into the part file as it arrives, with one event per
// chunk.
class PartFileWriter final : public HttpSink {
 public:
  PartFileWriter(const AppHandle& app, const std::string& model, const std::string& label, const fs::path& part,
                 std::uint64_t start, std::uint64_t total)
      : app_(app), model_(model), label_(label), part_(part), start_(start), total_(total) {}
  ~PartFileWriter() override { close_file(); }
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;

  std::uint64_t received = 0;
  std::string error;  // why the writer stopped the exchange

  bool on_status(long status) override {
    if (status < 200 || status > 299) {
      error = "HTTP " + http_status_text(status);
      return false;
    }
    // Once the program's end has begun (it removes the part file) no part file is made.
    int open_error = ECANCELED;
    temporary_files().make([&] {
      fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      open_error = errno;
    });
    if (fd_ < 0) {
      error = os_error_text(open_error);
      return false;
    }
    return true;
  }

  bool on_data(std::string_view chunk) override {
    for (std::string_view rest = chunk; !rest.empty();) {
      const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        error = last_os_error_text();
        return false;
      }
      if (wrote == 0) {
        error = "failed to write whole buffer";
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    received = saturating_add(received, chunk.size());
    const float p = download_percent(saturating_add(start_, received), total_);
    emit_download(app_, model_, p, "从" + label_ + "下载中 " + whole_percent(p) + "%", false, false);
    return true;
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  const AppHandle& app_;
  const std::string& model_;
  const std::string& label_;
  const fs::path& part_;
  std::uint64_t start_, total_;
  int fd_ = -1;
};

// One attempt on one source: the bytes received, or the attempt's error text. The part file is
// closed when it returns.
Result<std::uint64_t> download_file(HttpClient& client, const AppHandle& app, const std::string& model,
                                    const std::string& url, const std::string& label, const fs::path& part,
                                    std::uint64_t start, std::uint64_t total, std::chrono::milliseconds timeout) {
  PartFileWriter writer(app, model, label, part, start, total);
  const HttpOutcome outcome = client.get(url, timeout, writer);
  writer.close_file();
  switch (outcome) {
    case HttpOutcome::complete: return writer.received;
    case HttpOutcome::stopped: return fail(writer.error);
    case HttpOutcome::body_failed: return fail("传输中断: " + HttpClient::describe(outcome, url));
    default: return fail("连接失败: " + HttpClient::describe(outcome, url));
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Whether a target already on disk can stay; adds what it counts to `done`.
bool target_verifies(const fs::path& target, const ModelFile& file, std::uint64_t& done) {
  std::error_code ec;
  if (!fs::exists(fs::status(target, ec))) return false;
  if (file.sha256.empty() && file.size == 0) return false;  // nothing to check it by: fetched again
  if (!matches_catalogue(target, file)) return false;
  done = saturating_add(done, file.size);
  return true;
}

}  // namespace

std::string download_payload(std::string_view model, float percent, std::string_view message, bool done, bool error) {
  std::string payload;
  payload.reserve(kPayloadReserve);
  JsonObjectWriter object(payload);
  object.text("model", model);
  write_percent(object, percent);
  object.text("message", message).flag("done", done).flag("error", error).finish();
  return payload;
}

void emit_download(const AppHandle& app, std::string_view model, float percent, std::string_view message, bool done,
                   bool error) {
  app.emit(kDownloadEvent, download_payload(model, percent, message, done, error));
}

std::string download_err(const AppHandle& app, std::string_view model, std::string_view message) {
  emit_download(app, model, 0.0f, message, false, true);
  return std::string(message);
}

std::string source_label(std::string_view url, std::size_t i, std::size_t n) {
  if (url.find("huggingface.co") != std::string_view::npos) return "HuggingFace";
  if (url.find("github.com") != std::string_view::npos || url.find("githubusercontent") != std::string_view::npos) {
    return "GitHub";
  }
  if (i == n) return "备用站";
  return "源" + std::to_string(i);
}

fs::path part_path(const fs::path& target) {
  fs::path part = target;
  const std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    part.replace_filename(name + ".part");
  } else {
    part.replace_filename(name.substr(0, dot) + ".part");
  }
  return part;
}

float download_percent(std::uint64_t count, std::uint64_t total) {
  const float p = static_cast<float>(count) / static_cast<float>(total) * 100.0f;
  return std::min(p, 99.0f);
}


Result<fs::path> ensure_model(const AppHandle& app, const ModelInfo& info, std::chrono::milliseconds timeout) {
  const std::string& model = info.name;
  const fs::path root = models_root(app);

  // Server data becomes paths here: nothing outside the models folder may be named.
  const auto model_relative = catalogue_path(info.name);
  if (!model_relative) return fail(download_err(app, model, "模型路径无效: " + info.name));
  std::vector<fs::path> targets;
  targets.reserve(info.files.size());
  for (const ModelFile& f : info.files) {
    const auto relative = catalogue_path(f.file);
    if (!relative) return fail(download_err(app, model, "模型路径无效: " + f.file));
    targets.push_back(root / *relative);
  }
  const fs::path folder = root / *model_relative;

  if (is_cached(app, info.files)) {
    emit_download(app, model, 100.0f, "模型已就绪", true, false);
    return folder;
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec));

  emit_download(app, model, 0.0f, "开始下载模型…", false, false);
  std::uint64_t total = info.total_size;
  if (total == 0) {
    for (const ModelFile& f : info.files) total = saturating_add(total, f.size);
  }
  if (total == 0) total = 1;
  std::uint64_t done = 0;
  auto client = HttpClient::create();
  if (!client) return fail(download_err(app, model, "创建下载客户端失败: " + client.error()));

  for (std::size_t k = 0; k < info.files.size(); ++k) {
    const ModelFile& file = info.files[k];
    const fs::path& target = targets[k];
    fs::create_directories(target.parent_path(), ec);  // a failure shows when the part file is made

    const fs::path part = part_path(target);
    const auto part_lock = PartFileLocks::lock_for(part);
    std::lock_guard hold(*part_lock);

    if (target_verifies(target, file, done)) continue;

    std::vector<std::string> sources = file.urls;
    if (sources.empty() && !file.url.empty()) sources.push_back(file.url);
    if (sources.empty()) return fail(download_err(app, model, "该文件未配置任何下载源"));

    // On the register while its sources are tried: the program's end removes a download in flight.
    const RegisteredPath part_entry(temporary_files(), part);
    const std::uint64_t start = done;
    std::string last_error;
    bool succeeded = false;
    for (std::size_t i = 1; i <= sources.size() && !succeeded; ++i) {
      const std::string& url = sources[i - 1];
      const std::string label = source_label(url, i, sources.size());
      emit_download(app, model, download_percent(start, total), "从" + label + "下载…", false, false);

      auto received = download_file(*client, app, model, url, label, part, start, total, timeout);
      if (!received) {
        last_error = label + ": " + received.error();
        remove_quietly(part);
        continue;
      }
      // The same rule as the check of files already on disk: a file that passes here but fails
      // there would be fetched again on every use.
      if (!matches_catalogue(part, file)) {
        remove_quietly(part);
        last_error = label + ": 文件校验失败";
        continue;
      }
      fs::rename(part, target, ec);
      if (ec) {
        last_error = "写入本地失败";
        continue;
      }
      done = saturating_add(start, *received);
      succeeded = true;
    }
    if (!succeeded) return fail(download_err(app, model, "所有下载源均失败(" + last_error + ")"));
  }

  emit_download(app, model, 100.0f, "模型下载完成", true, false);
  return folder;
}

}  // namespace quillow
