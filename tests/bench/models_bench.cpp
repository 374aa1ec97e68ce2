// Model download and hashing against the system's own tools, on this machine, in one run:
//   download: a 512 MiB model file over loopback, against `curl -o` from the same server;
//             reports throughput and the rise of the process's peak memory;
//   hash:     sha256_file of a 256 MiB file against `sha256sum`.
// Usage: models_bench [FOLDER]   (FOLDER holds the scratch files; default: the current folder)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "models/download.h"
#include "models/store.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace quillow;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Counts events without keeping them, like a window that only shows the latest.
class CountingApp final : public AppHandle {
 public:
  // The path is returned as app_data_dir, and bench_download deletes it before each round, so
  // every round starts without the model file.
  explicit CountingApp(fs::path data) : data_(std::move(data)) {}
  // Mutable so that the const emit can count, and atomic so that the count stays exact if emit is
  // called from more than one thread.
  mutable std::atomic<std::uint64_t> events{0};
  void emit(std::string_view, std::string) const override { ++events; }
  std::optional<fs::path> app_data_dir() const override { return data_; }
  std::optional<fs::path> exe_dir() const override { return std::nullopt; }
  std::string api_base() const override { return "http://127.0.0.1:1/api"; }

 private:
  fs::path data_;
};

// A minimal HTTP/1.1 file server on 127.0.0.1: every GET answers the one file with sendfile, so
// the client, not the server, is what is measured.
class FileServer {
 public:
  explicit FileServer(fs::path file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero-initialized, so sin_port is 0 and bind lets the kernel pick a free loopback port, which
    // getsockname reads back into port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, so serve only runs once listener_ and port_ are set.
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown makes the accept4 that is blocked in serve fail, so serve returns and join can
  // finish.
  ~FileServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/model.bin"; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Each connection gets its own detached thread, so a connection that is kept open does not
      // stop the next one from being accepted.
      std::thread([this, c] { answer(c); }).detach();
    }
  }
  // Serves requests on one connection in turn until the peer closes it. The method, path and
  // headers are never looked at, so every request head, a Range request included, gets a 200 with
  // the whole file.
  void answer(int c) {
    std::string request;
    char buf[4096];
    for (;;) {
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return (void)::close(c);
        request.append(buf, static_cast<std::size_t>(n));
      }
      // Drops the head together with its four-byte terminator, so any bytes already read of a
      // following request stay in place for the next loop.
      request.erase(0, request.find("\r\n\r\n") + 4);
      const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      ::fstat(fd, &st);
      // Content-Length comes from fstat, so the client can tell where the body ends while the
      // connection stays open.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(st.st_size) + "\r\n\r\n";
      ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      off_t offset = 0;
      // sendfile may send less than was asked, so the loop advances offset until the whole file is
      // sent, and it stops on an error or when nothing is sent.
      while (offset < st.st_size) {
        if (::sendfile(c, fd, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0) break;
      }
      ::close(fd);
    }
  }

  fs::path file_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Fills the file with xorshift64 output in 1 MiB blocks, with the same seed on every call. The
// size is rounded up to whole blocks: 512 MiB gives 512 writes of 131072 eight-byte words each.
void make_file(const fs::path& path, std::uint64_t bytes) {
  std::vector<char> block(kMiB);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double seconds_of(const std::function<void()>& run) {
  const auto start = clock_type::now();
  run();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Keeps the fastest run, because outside load can only add time. The start value of 1e30 makes the
// first run the best so far.
double best_of(int runs, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(run));
  return best;
}

// VmHWM and VmRSS of this process, in KiB.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Writing "5" to clear_refs makes the kernel reset this process's peak resident size (VmHWM) to
// its current resident size.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

int bench_download(const fs::path& dir) {
  const std::uint64_t size = 512 * kMiB;
  const fs::path source = dir / "served-model.bin";
  make_file(source, size);
  FileServer server(source);
  // Warm the page cache of the served file so that neither side pays for the first read.
  (void)sha256_file(source);

  const fs::path curl_out = dir / "curl-out.bin";
  // Each of the three runs overwrites the same output file.
  const double curl_s = best_of(3, [&] {
    auto st = Command("curl").args({"-s", "-o", curl_out.string(), server.url()}).status();
    if (!st || !st->success()) std::fprintf(stderr, "curl failed\n");
  });
  fs::remove(curl_out);

  // One file whose recorded size matches the served file, with the local server as its only
  // source.
  ModelInfo info;
  info.name = "bench";
  info.title = "bench";
  ModelFile file;
  file.file = "bench/model.bin";
  file.urls = {server.url()};
  file.size = size;
  info.files = {file};
  CountingApp app(dir / "appdata");

  double ours_s = 1e30;
  long peak_rise_kib = 0;
  std::uint64_t events = 0;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(dir / "appdata");
    // The resident size is taken before the reset, so VmHWM minus before is the rise during this
    // round. For example, 20000 KiB before and 45000 KiB peak give 25000 KiB, about 24.4 MiB,
    // which is under the goal. The largest rise of the three rounds is kept.
    const long before = status_kib("VmRSS:");
    reset_peak_memory();
    app.events = 0;
    const double s = seconds_of([&] {
      auto r = ensure_model(app, info);
      if (!r) std::fprintf(stderr, "ensure_model failed: %s\n", r.error().c_str());
    });
    peak_rise_kib = std::max(peak_rise_kib, status_kib("VmHWM:") - before);
    ours_s = std::min(ours_s, s);
    // The event count reported is the one from the last round.
    events = app.events;
  }
  fs::remove_all(dir / "appdata");
  fs::remove(source);

  const double mib = static_cast<double>(size) / kMiB;
  std::printf("download 512 MiB over loopback\n");
  std::printf("  curl -o       : %.3f s  %.0f MiB/s\n", curl_s, mib / curl_s);
  std::printf("  ensure_model  : %.3f s  %.0f MiB/s  (%llu events)\n", ours_s, mib / ours_s,
              static_cast<unsigned long long>(events));
  // A curl time of 0.5 s against ours of 0.6 s gives 83.3 %, which meets the 80 % goal.
  std::printf("  throughput    : %.1f %% of curl (goal >= 80 %%)\n", 100.0 * curl_s / ours_s);
  std::printf("  peak memory   : +%.1f MiB (goal < 32 MiB)\n", peak_rise_kib / 1024.0);
  return 100.0 * curl_s / ours_s >= 80.0 && peak_rise_kib < 32 * 1024 ? 0 : 1;
}

int bench_hash(const fs::path& dir) {
  const fs::path file = dir / "hash-256.bin";
  make_file(file, 256 * kMiB);
  (void)sha256_file(file);  // warm the page cache
  std::string tool_hex, ours_hex;
  const double tool_s = best_of(3, [&] {
    auto out = Command("sha256sum").arg(file.string()).output();
    // The first 64 characters of sha256sum's output are the hex digest, and its file name follows
    // them.
    if (out) tool_hex = out->stdout_bytes.substr(0, 64);
  });
  const double ours_s = best_of(3, [&] { ours_hex = sha256_file(file).value_or(""); });
  fs::remove(file);
  std::printf("sha256 of 256 MiB\n");
  std::printf("  sha256sum     : %.3f s\n", tool_s);
  std::printf("  sha256_file   : %.3f s  (%s)\n", ours_s, ours_hex == tool_hex ? "same digest" : "DIGEST DIFFERS");
  std::printf("  ratio         : %.2f x sha256sum (goal <= 1.2)\n", ours_s / tool_s);
  // Passes only with matching digests and a time within 1.2 times the tool's: a tool time of 0.8 s
  // allows up to 0.96 s.
  return ours_hex == tool_hex && ours_s <= 1.2 * tool_s ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The scratch folder is always a "models-bench" subfolder, made absolute, of the given folder or
  // of the current one.
  const fs::path dir = fs::absolute(argc > 1 ? argv[1] : ".") / "models-bench";
  fs::create_directories(dir);
  const int download = bench_download(dir);
  const int hash = bench_hash(dir);
  fs::remove_all(dir);
  // Each benchmark returns 0 or 1, so the bitwise or is nonzero when either of them misses its
  // goal.
  return download | hash;
}
