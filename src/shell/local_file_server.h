#pragma once
// Serves local files to the page over loopback HTTP, so that the web view's media player (which
// streams only from HTTP-family URLs) can play and seek in them. Every URL carries a secret of
// this process, so that no other program on the machine can read files through it.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/config.h"

namespace quillow::shell {

class LocalFileServer {
 public:
  // Listens on 127.0.0.1 at a free port. Answers with the file's bytes when its path is in
  // `scope`; range requests get 206 (or 416); only `page_origin` may read the answers.
  static Result<std::unique_ptr<LocalFileServer>> start(LocalFileScope scope, std::string page_origin);
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>": a file's URL is this, "/" and the percent-encoded
  // absolute path.
  const std::string& base_url() const { return base_url_; }

  struct State;

 private:
  LocalFileServer() = default;
  std::shared_ptr<State> state_;
  std::string base_url_;
  void* service_ = nullptr;
};

// The absolute path that a request target names: "/<secret>/<percent-encoded path>", with
// any query or fragment ignored. Fails for another secret, a bad escape, a NUL byte or a
// relative path.
Result<std::filesystem::path> path_of_target(std::string_view target, std::string_view secret);

}  // namespace quillow::shell
