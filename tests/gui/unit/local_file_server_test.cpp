// The local-file server against peers that connect and then dawdle: real sockets on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/local_file_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using quillow::shell::LocalFileServer;

constexpr const char* kOrigin = "quillow://localhost";

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::uint16_t port_of(const std::string& base_url) {
  const std::size_t colon = base_url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(base_url.substr(colon + 1)));
}

// What follows the port: "/<secret>".
std::string secret_prefix(const std::string& base_url) {
  return base_url.substr(base_url.find('/', base_url.rfind(':')));
}

Socket connect_to(std::uint16_t port, int receive_buffer = 0) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0) ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return s;
}

void send_text(const Socket& s, std::string_view text) {
  ASSERT_EQ(::send(s.fd(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

struct Received {
  std::string bytes;
  bool closed = false;  // the server ended the connection before the time limit
};

// Everything the server sends until it closes the connection or `limit` passes.
Received read_until_closed(const Socket& s, Clock::duration limit) {
  Received r;
  const auto until = Clock::now() + limit;
  char buf[65536];
  while (Clock::now() < until) {
    pollfd p{s.fd(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

// True once the server has closed the connection (a read that would block means it has not).
bool closed_by_server(const Socket& s) {
  char c;
  const ssize_t n = ::recv(s.fd(), &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string percent_encoded(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A GET as the page's video player sends it.
std::string player_request(const std::string& base_url, const fs::path& file, std::string_view range) {
  std::string head = "GET " + secret_prefix(base_url) + "/" + percent_encoded(file.string()) + " HTTP/1.1\r\n" +
                     "Host: 127.0.0.1:" + std::to_string(port_of(base_url)) + "\r\n" +
                     "Accept: */*\r\nOrigin: " + kOrigin + "\r\n";
  if (!range.empty()) head += "Range: " + std::string(range) + "\r\n";
  return head + "\r\n";
}

// A request for `file` with the given method and extra header lines ("Name: value\r\n" each).
std::string request(const std::string& base_url, std::string_view method, const fs::path& file,
                    std::string_view headers) {
  return std::string(method) + " " + secret_prefix(base_url) + "/" + percent_encoded(file.string()) + " HTTP/1.1\r\n" +
         "Host: 127.0.0.1:" + std::to_string(port_of(base_url)) + "\r\nOrigin: " + kOrigin + "\r\n" +
         std::string(headers) + "\r\n";
}

struct Answer {
  std::string head;  // status line and headers, without the blank line
  std::string body;
};

// Sends one request on a fresh connection and reads the whole answer.
Answer ask(const std::string& base_url, const std::string& text) {
  Socket s = connect_to(port_of(base_url));
  send_text(s, text);
  const Received r = read_until_closed(s, 10s);
  EXPECT_TRUE(r.closed) << "no whole answer: " << r.bytes.substr(0, 200);
  const std::size_t end = r.bytes.find("\r\n\r\n");
  if (end == std::string::npos) return {r.bytes, ""};
  return {r.bytes.substr(0, end), r.bytes.substr(end + 4)};
}

bool has_header(const Answer& a, std::string_view line) {
  return a.head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos ||
         a.head.ends_with("\r\n" + std::string(line));
}

class LocalFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillow-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    clip_ = dir_ / "素材 clip.mp4";
    std::ofstream(clip_, std::ios::binary) << std::string(content_.begin(), content_.end());
    // Far more than any socket buffers hold, and sparse, so it costs no disk.
    big_ = dir_ / "big.mp4";
    std::ofstream(big_, std::ios::binary).close();
    fs::resize_file(big_, kBigSize);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<LocalFileServer> start(quillow::shell::LocalFileDeadlines deadlines = {}) {
    auto server = LocalFileServer::start({{"**", "**/*"}, {}}, kOrigin, deadlines);
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
  }

  static constexpr std::uintmax_t kBigSize = 64ull << 20;
  std::vector<char> content_ = [] {
    std::vector<char> v(1000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>((i * 7 + 3) % 256);
    return v;
  }();
  fs::path dir_, clip_, big_;
};

TEST_F(LocalFileServerTest, IdleAndStalledPeersDoNotHoldUpThePage) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::uint16_t port = port_of(server->base_url());

  std::vector<Socket> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(connect_to(port));
  Socket drip = connect_to(port);
  send_text(drip, "GET /");
  // Has shown the secret, then reads nothing of a long answer.
  Socket stalled = connect_to(port, 4096);
  send_text(stalled, player_request(server->base_url(), big_, ""));

  const auto asked = Clock::now();
  Socket page = connect_to(port);
  send_text(page, player_request(server->base_url(), clip_, "bytes=0-"));
  const Received answer = read_until_closed(page, 10s);
  ASSERT_TRUE(answer.closed) << "no whole answer within " << std::chrono::duration<double>(Clock::now() - asked).count()
                             << " s: " << answer.bytes.substr(0, 200);
  const std::size_t body = answer.bytes.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const std::string head = answer.bytes.substr(0, body);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Range: bytes 0-999/1000"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: quillow://localhost"), std::string::npos) << head;
  EXPECT_EQ(answer.bytes.substr(body + 4), std::string(content_.begin(), content_.end()));

  // A stranger without the secret still gets its answer, not a file.
  Socket stranger = connect_to(port);
  send_text(stranger, "GET /" + std::string(32, '0') + "/" + percent_encoded(clip_.string()) + " HTTP/1.1\r\n\r\n");
  const Received refused = read_until_closed(stranger, 10s);
  EXPECT_TRUE(refused.closed);
  EXPECT_TRUE(refused.bytes.starts_with("HTTP/1.1 404 Not Found\r\n")) << refused.bytes;
}

TEST_F(LocalFileServerTest, ClosesPeersThatSendNoWholeRequestHead) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::uint16_t port = port_of(server->base_url());
  Socket idle = connect_to(port);
  Socket drip = connect_to(port);
  const std::string head = player_request(server->base_url(), clip_, "bytes=0-");

  // The drip never finishes its head, but it sends a byte more often than any per-read limit.
  bool idle_closed = false, drip_closed = false;
  const auto until = Clock::now() + 20s;
  for (std::size_t i = 0; Clock::now() < until && !(idle_closed && drip_closed); ++i) {
    if (!drip_closed) ::send(drip.fd(), head.data() + i % (head.size() - 4), 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(250ms);
    idle_closed = idle_closed || closed_by_server(idle);
    drip_closed = drip_closed || closed_by_server(drip);
  }
  EXPECT_TRUE(idle_closed);
  EXPECT_TRUE(drip_closed);
}

TEST_F(LocalFileServerTest, EndsAnAnswerThePeerStopsReading) {
  auto server = start({.stalled_write = 1s});
  ASSERT_TRUE(server);
  Socket reader = connect_to(port_of(server->base_url()), 4096);
  send_text(reader, player_request(server->base_url(), big_, ""));
  std::this_thread::sleep_for(4s);  // a pause well past the stall limit

  const Received answer = read_until_closed(reader, 60s);
  ASSERT_TRUE(answer.closed);
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << answer.bytes.substr(0, 200);
  EXPECT_NE(answer.bytes.find("\r\nContent-Length: " + std::to_string(kBigSize) + "\r\n"), std::string::npos);
  EXPECT_LT(answer.bytes.size(), kBigSize);
}

// Range is defined for GET alone (RFC 9110 14.2): a HEAD with one answers as a HEAD without it.
TEST_F(LocalFileServerTest, HeadIgnoresRange) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string base = server->base_url();
  for (const char* range : {"", "Range: bytes=0-9\r\n", "Range: bytes=-1\r\n", "Range: bytes=5000-\r\n",
                            "range: BYTES=10-20\r\n"}) {
    SCOPED_TRACE(range);
    const Answer a = ask(base, request(base, "HEAD", clip_, range));
    EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 OK\r\n")) << a.head;
    EXPECT_TRUE(has_header(a, "Content-Length: 1000")) << a.head;
    EXPECT_TRUE(has_header(a, "Accept-Ranges: bytes")) << a.head;
    EXPECT_EQ(a.head.find("\r\nContent-Range:"), std::string::npos) << a.head;
    EXPECT_EQ(a.body, "");
  }
  // A GET still gets its range.
  const Answer part = ask(base, request(base, "GET", clip_, "Range: bytes=0-9\r\n"));
  EXPECT_TRUE(part.head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part.head;
  EXPECT_TRUE(has_header(part, "Content-Range: bytes 0-9/1000")) << part.head;
  EXPECT_EQ(part.body, std::string(content_.begin(), content_.begin() + 10));
}

// The answers carry no validator (no ETag, no Last-Modified), so no If-Range can match it, and a
// Range that comes with one is ignored (RFC 9110 13.1.5): the whole file, 200.
TEST_F(LocalFileServerTest, ARangeWithIfRangeGetsTheWholeFile) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string base = server->base_url();
  const std::string whole(content_.begin(), content_.end());
  const Answer plain = ask(base, request(base, "GET", clip_, ""));
  EXPECT_EQ(plain.head.find("\r\nETag:"), std::string::npos) << plain.head;
  EXPECT_EQ(plain.head.find("\r\nLast-Modified:"), std::string::npos) << plain.head;

  for (const char* headers : {
           "Range: bytes=0-9\r\nIf-Range: \"abc\"\r\n",
           "If-Range: Wed, 21 Oct 2015 07:28:00 GMT\r\nRange: bytes=100-\r\n",
           "Range: bytes=-5\r\nif-range: W/\"weak\"\r\n",
           "Range: bytes=5000-\r\nIF-RANGE: \"abc\"\r\n",  // unsatisfiable, but ignored all the same
           "If-Range: \"abc\"\r\n",                         // no Range at all
       }) {
    SCOPED_TRACE(headers);
    const Answer a = ask(base, request(base, "GET", clip_, headers));
    EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 OK\r\n")) << a.head;
    EXPECT_TRUE(has_header(a, "Content-Length: 1000")) << a.head;
    EXPECT_EQ(a.head.find("\r\nContent-Range:"), std::string::npos) << a.head;
    EXPECT_EQ(a.body, whole);
  }
}

}  // namespace
