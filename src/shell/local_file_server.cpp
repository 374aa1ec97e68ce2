#include "shell/local_file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/os_error.h"
#include "shell/byte_range.h"
#include "shell/mime_types.h"
#include "shell/origins.h"

namespace quillow::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
// Answers run on at most this many threads, and only requests that carry the secret get one.
constexpr std::size_t kMaxWorkers = 32;
// Connections still sending their request head cost no thread; past this many the oldest is
// dropped, so that strangers can crowd out only each other.
constexpr std::size_t kMaxWaitingHeads = 64;
// New connections taken per turn of the loop: heads that have arrived are read before enough
// newcomers can follow to push them out.
constexpr std::size_t kAcceptsPerTurn = 16;
// Out of descriptors or memory, accepting again at once would only spin.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

struct State {
  LocalFileScope scope;
  std::string page_origin;
  std::string secret;
};

struct Request {
  std::string method, target;
  std::string range, origin;
  bool if_range = false;  // an If-Range header came with it
};

// A request on its way to a worker, with the socket it came on.
struct Job {
  int fd;
  Request request;
};

}  // namespace

struct LocalFileServer::Service {
  State state;
  LocalFileDeadlines deadlines;
  int listener = -1;
  int wake = -1;  // an eventfd that tells the accept loop to end
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable work;
  std::vector<std::thread> workers;  // grown by the accept loop, joined at the end
  std::deque<Job> jobs;
  std::set<int> answering;  // sockets whose answer a worker is writing
  std::size_t idle = 0;
  bool stopping = false;

  ~Service() {
    for (const Job& job : jobs) ::close(job.fd);
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
  }
};

namespace {

using Service = LocalFileServer::Service;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool carries_secret(std::string_view target, std::string_view secret) {
  return target.size() >= secret.size() + 2 && target[0] == '/' && target[secret.size() + 1] == '/' &&
         CRYPTO_memcmp(target.data() + 1, secret.data(), secret.size()) == 0;
}

// Reads a request head (without its closing blank line); false for anything but HTTP/1.x.
bool parse_request(std::string_view head, Request& req) {
  std::string_view rest = head;
  const std::size_t eol = rest.find("\r\n");
  const std::string_view line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
  const std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1 || !line.substr(s2 + 1).starts_with("HTTP/1.")) return false;
  req.method = line.substr(0, s1);
  req.target = line.substr(s1 + 1, s2 - s1 - 1);
  while (!rest.empty()) {
    const std::size_t e = rest.find("\r\n");
    const std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(h.substr(0, colon)), value = trim(h.substr(colon + 1));
    if (equals_ascii_ignoring_case(name, "range")) req.range = value;
    else if (equals_ascii_ignoring_case(name, "origin")) req.origin = value;
    else if (equals_ascii_ignoring_case(name, "if-range")) req.if_range = true;
  }
  return true;
}

// False when the peer is gone or, on a blocking socket, has read nothing for the stall limit.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class Reply {
 public:
  Reply(int status, const char* reason) {
    head_ = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  }
  Reply& header(std::string_view name, std::string_view value) {
    head_.append(name).append(": ").append(value).append("\r\n");
    return *this;
  }
  bool send(int fd) {
    head_ += "Connection: close\r\n\r\n";
    return send_all(fd, head_.data(), head_.size());
  }

 private:
  std::string head_;
};

void common_headers(Reply& r, const State& state) {
  r.header("Accept-Ranges", "bytes")
      .header("Access-Control-Allow-Origin", state.page_origin)
      .header("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length")
      .header("Cache-Control", "no-store");
}

void send_status(int fd, const State& state, int status, const char* reason) {
  Reply r(status, reason);
  common_headers(r, state);
  r.header("Content-Length", "0").send(fd);
}

// Streams bytes [first, first + length) of the open file.
void send_bytes(int fd, int file, std::uint64_t first, std::uint64_t length) {
  std::vector<char> buf(kChunk);
  while (length > 0) {
    const std::size_t want = length < buf.size() ? static_cast<std::size_t>(length) : buf.size();
    ssize_t n;
    do {
      n = ::pread(file, buf.data(), want, static_cast<off_t>(first));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;  // read error or the file shrank: the peer sees a short body
    // A player that seeks drops the connection: stop quietly.
    if (!send_all(fd, buf.data(), static_cast<std::size_t>(n))) return;
    first += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
}

void serve(int fd, const Request& req, const State& state) {
  auto path = path_of_target(req.target, state.secret);
  if (!path) return send_status(fd, state, 404, "Not Found");
  if (!state.scope.allows(*path)) return send_status(fd, state, 403, "Forbidden");
  if (req.method == "OPTIONS") {
    Reply r(204, "No Content");
    common_headers(r, state);
    r.header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS")
        .header("Access-Control-Allow-Headers", "Range")
        .header("Content-Length", "0")
        .send(fd);
    return;
  }
  const bool head_only = req.method == "HEAD";
  if (req.method != "GET" && !head_only) return send_status(fd, state, 405, "Method Not Allowed");

  // Non-blocking open: a FIFO or device behind the path must not hang the thread.
  const int file = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) {
    const bool denied = errno == EACCES || errno == EPERM;
    return send_status(fd, state, denied ? 403 : 404, denied ? "Forbidden" : "Not Found");
  }
  struct stat st {};
  if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(file);
    return send_status(fd, state, 404, "Not Found");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Range applies to GET alone (RFC 9110 14.2). An If-Range can never hold: the answers carry
  // no validator (no ETag, no Last-Modified) that it could match, and then the Range is
  // ignored (RFC 9110 13.1.5). Either way the whole file is the answer.
  const bool ranges_apply = !head_only && !req.if_range;
  const ByteRange range = ranges_apply ? parse_byte_range(req.range, size) : ByteRange{};
  const std::string type(mime_type_for(*path));

  if (range.kind == ByteRange::Kind::unsatisfiable) {
    ::close(file);
    Reply r(416, "Range Not Satisfiable");
    common_headers(r, state);
    r.header("Content-Range", "bytes */" + std::to_string(size)).header("Content-Length", "0").send(fd);
    return;
  }
  const bool partial = range.kind == ByteRange::Kind::partial;
  const std::uint64_t first = partial ? range.first : 0;
  const std::uint64_t length = partial ? range.last - range.first + 1 : size;
  Reply r(partial ? 206 : 200, partial ? "Partial Content" : "OK");
  common_headers(r, state);
  r.header("Content-Type", type).header("Content-Length", std::to_string(length));
  if (partial)
    r.header("Content-Range",
             "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size));
  if (r.send(fd) && !head_only) send_bytes(fd, file, first, length);
  ::close(file);
}

void work_loop(Service& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    ++s.idle;
    s.work.wait(lock, [&] { return s.stopping || !s.jobs.empty(); });
    --s.idle;
    if (s.stopping) return;
    Job job = std::move(s.jobs.front());
    s.jobs.pop_front();
    s.answering.insert(job.fd);
    lock.unlock();
    serve(job.fd, job.request, s.state);
    lock.lock();
    // Closed under the lock, so that shutting down never touches a reused descriptor.
    s.answering.erase(job.fd);
    ::close(job.fd);
  }
}

// Hands a request that carries the secret to a worker, starting one if none is free.
void enqueue(Service& s, Job job) {
  std::lock_guard lock(s.mutex);
  s.jobs.push_back(std::move(job));
  if (s.idle < s.jobs.size() && s.workers.size() < kMaxWorkers) {
    try {
      s.workers.emplace_back(work_loop, std::ref(s));
    } catch (const std::system_error&) {
      // The workers there are take it in turn; with none at all, nobody would.
      if (s.workers.empty()) {
        ::close(s.jobs.back().fd);
        s.jobs.pop_back();
        return;
      }
    }
  }
  s.work.notify_one();
}

struct Waiting {
  int fd;
  Clock::time_point deadline;
  std::string head;
};

enum class HeadProgress { more, complete, dropped };

// Reads what has arrived of a request head without blocking.
HeadProgress read_head(Waiting& w) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(w.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HeadProgress::more;
    if (n <= 0) return HeadProgress::dropped;
    const std::size_t from = w.head.size() < 3 ? 0 : w.head.size() - 3;
    w.head.append(buf, static_cast<std::size_t>(n));
    if (const std::size_t end = w.head.find("\r\n\r\n", from); end != std::string::npos) {
      w.head.resize(end);
      return HeadProgress::complete;
    }
    if (w.head.size() > kMaxHeaderBytes) return HeadProgress::dropped;
  }
}

void dispatch(Service& s, Waiting w) {
  Request req;
  if (!parse_request(w.head, req)) {
    ::close(w.fd);
    return;
  }
  if (!carries_secret(req.target, s.state.secret)) {
    // Answered here, without a thread: the short answer fits the fresh socket's buffer, and a
    // peer whose buffer is full gets nothing.
    send_status(w.fd, s.state, 404, "Not Found");
    ::close(w.fd);
    return;
  }
  // The answer is written blocking, and a send that moves no byte for the stall limit fails.
  const int flags = ::fcntl(w.fd, F_GETFL);
  const auto stall = s.deadlines.stalled_write.count();
  const timeval limit{static_cast<time_t>(stall / 1000), static_cast<suseconds_t>(stall % 1000 * 1000)};
  if (flags < 0 || ::fcntl(w.fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::setsockopt(w.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    ::close(w.fd);
    return;
  }
  enqueue(s, Job{w.fd, std::move(req)});
}

int poll_timeout(Clock::time_point now, Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  if (until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

// One thread takes every connection and reads every request head without blocking, each head
// against one deadline for the whole of it; only a complete request with the secret reaches a
// worker. So idle or dripping peers cost a descriptor each, never a thread or a wait.
void accept_loop(Service& s) {
  std::deque<Waiting> waiting;  // oldest first, and so also by deadline
  std::vector<pollfd> polled;
  Clock::time_point accept_paused_until{};
  for (;;) {
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.front().deadline <= now) {
      ::close(waiting.front().fd);
      waiting.pop_front();
    }
    const bool accepting = now >= accept_paused_until;
    auto wake_at = waiting.empty() ? Clock::time_point::max() : waiting.front().deadline;
    if (!accepting) wake_at = std::min(wake_at, accept_paused_until);

    polled.clear();
    polled.push_back({s.wake, POLLIN, 0});
    polled.push_back({accepting ? s.listener : -1, POLLIN, 0});  // poll skips a negative descriptor
    for (const Waiting& w : waiting) polled.push_back({w.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), poll_timeout(now, wake_at)) < 0) continue;
    if (polled[0].revents != 0) break;

    std::deque<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (polled[i + 2].revents == 0) {
        still.push_back(std::move(w));
        continue;
      }
      switch (read_head(w)) {
        case HeadProgress::more: still.push_back(std::move(w)); break;
        case HeadProgress::complete: dispatch(s, std::move(w)); break;
        case HeadProgress::dropped: ::close(w.fd); break;
      }
    }
    waiting = std::move(still);

    if ((polled[1].revents & POLLIN) == 0) continue;
    for (std::size_t k = 0; k < kAcceptsPerTurn; ++k) {
      const int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = Clock::now() + kAcceptPause;
        break;
      }
      if (waiting.size() == kMaxWaitingHeads) {
        ::close(waiting.front().fd);
        waiting.pop_front();
      }
      waiting.push_back({fd, Clock::now() + s.deadlines.head, {}});
    }
  }
  for (const Waiting& w : waiting) ::close(w.fd);
}

Result<std::uint16_t> listen_on_loopback(int& listener) {
  const auto failure = [] { return fail("cannot listen on the loopback address: " + last_os_error_text()); };
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return failure();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return failure();
  return ntohs(address.sin_port);
}

Result<std::string> make_secret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("no random bytes for the local-file secret");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace

Result<std::filesystem::path> path_of_target(std::string_view target, std::string_view secret) {
  if (!carries_secret(target, secret)) return fail("unknown local-file address");
  std::string_view encoded = target.substr(secret.size() + 2);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  return decode_file_path(encoded);
}

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(LocalFileScope scope, std::string page_origin,
                                                                 LocalFileDeadlines deadlines) {
  auto secret = make_secret();
  if (!secret) return fail(secret.error());
  auto service = std::make_unique<Service>();
  service->state = State{std::move(scope), std::move(page_origin), std::move(*secret)};
  service->deadlines = deadlines;
  auto port = listen_on_loopback(service->listener);
  if (!port) return fail(port.error());
  service->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (service->wake < 0) return fail("cannot start the local-file service: " + last_os_error_text());

  std::unique_ptr<LocalFileServer> server(new LocalFileServer());
  server->base_url_ = "http://127.0.0.1:" + std::to_string(*port) + "/" + service->state.secret;
  try {
    service->acceptor = std::thread(accept_loop, std::ref(*service));
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the local-file service: ") + e.what());
  }
  server->service_ = std::move(service);
  return server;
}

LocalFileServer::~LocalFileServer() {
  if (!service_) return;
  Service& s = *service_;
  // Wakes the accept loop: an eventfd this far below its limit always takes the write.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t woken = ::write(s.wake, &one, sizeof one);
  if (s.acceptor.joinable()) s.acceptor.join();
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Answers in progress end now rather than at their peer's pace.
    for (int fd : s.answering) ::shutdown(fd, SHUT_RDWR);
  }
  s.work.notify_all();
  for (std::thread& t : s.workers) t.join();
}

}  // namespace quillow::shell
