#pragma once
// Serves local files to the page over loopback HTTP, so that the web view's media player (which
// streams only from HTTP-family URLs) can play and seek in them. Every URL carries a secret of
// this process, so that no other program on the machine can read files through it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/config.h"

namespace quillow::shell {

// How long a peer may take over its whole request head, and how long an answer may wait for
// the peer to read on; past either the connection is closed. Any other program on the machine
// can connect, so neither may be endless.
struct LocalFileDeadlines {
  std::chrono::milliseconds head = std::chrono::seconds(5);
  std::chrono::milliseconds stalled_write = std::chrono::seconds(60);
};

class LocalFileServer {
 public:
  // Listens on 127.0.0.1 at a free port. Answers with the file's bytes when its path is in
  // `scope`; a GET's range request gets 206 (or 416), while HEAD, and a Range that comes with
  // an If-Range, get the whole file (200); only `page_origin` may read the answers.
  static Result<std::unique_ptr<LocalFileServer>> start(LocalFileScope scope, std::string page_origin,
                                                        LocalFileDeadlines deadlines = {});
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>": a file's URL is this, "/" and the percent-encoded
  // absolute path.
  const std::string& base_url() const { return base_url_; }

  struct Service;  // the listening socket, its threads and what they share

 private:
  LocalFileServer() = default;
  std::unique_ptr<Service> service_;
  std::string base_url_;
};

// The absolute path that a request target names: "/<secret>/<percent-encoded path>", with
// any query or fragment ignored. Fails for another secret, a bad escape, a NUL byte or a
// relative path.
Result<std::filesystem::path> path_of_target(std::string_view target, std::string_view secret);

}  // namespace quillow::shell
