#pragma once
// The tests' own catalogue and file server (tests/integration/catalogue_server.py) on 127.0.0.1,
// run as a child process for as long as this object lives.
#include <signal.h>
#include <sys/types.h>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "models/catalogue.h"
#include "platform/process.h"
#include "temp_folder.h"

namespace quillow::testing {

inline std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LoopbackCatalogue {
 public:
  // Requests that stall are held this long at most (tests shorten their own time-outs instead).
  explicit LoopbackCatalogue(int stall_seconds = 30) {
    const auto script = std::filesystem::path(QUILLOW_TEST_TOOLS_DIR) / ".." / "integration" / "catalogue_server.py";
    const auto port_file = dir_.path() / "port";
    // Debian's interpreter when present: version-manager shims can take seconds to start.
    const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    auto child = Command(python)
                     .args({script.string(), "--files", files_dir().string(), "--catalogue", catalogue_file().string(),
                            "--port-file", port_file.string(), "--stall-seconds", std::to_string(stall_seconds)})
                     .spawn();
    if (!child) return;
    pid_ = child->id();
    child_.emplace(std::move(*child));
    for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (auto port = read_file(port_file)) base_ = "http://127.0.0.1:" + *port;
  }
  ~LoopbackCatalogue() {
    if (child_) {
      ::kill(pid_, SIGTERM);
      (void)child_->wait();
    }
  }
  LoopbackCatalogue(const LoopbackCatalogue&) = delete;
  LoopbackCatalogue& operator=(const LoopbackCatalogue&) = delete;

  bool running() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  std::string api() const { return base_ + "/api"; }
  std::string url(std::string_view path) const { return base_ + "/" + std::string(path); }
  std::string file_url(std::string_view rel) const { return url("files/" + std::string(rel)); }

  std::filesystem::path files_dir() const { return dir_.path() / "files"; }
  std::filesystem::path catalogue_file() const { return dir_.path() / "catalogue.json"; }

  // The body that /api/models.php answers with from now on.
  void set_catalogue(std::string_view body) const { write_file(catalogue_file(), body); }

  // Puts a file to serve at `rel` and returns its catalogue entry: one source, size and hash.
  ModelFile add_file(const std::string& rel, std::string_view data) const {
    write_file(files_dir() / rel, data);
    ModelFile f;
    f.file = rel;
    f.urls = {file_url(rel)};
    f.size = data.size();
    f.sha256 = sha256_hex(data);
    return f;
  }

 private:
  TempFolder dir_;
  std::optional<Child> child_;
  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace quillow::testing
