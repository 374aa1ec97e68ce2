#include "shell/local_file_server.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/byte_range.h"
#include "shell/mime_types.h"
#include "shell/origins.h"

namespace quillow::shell {

struct LocalFileServer::State {
  LocalFileScope scope;
  std::string page_origin;
  std::string secret;
};

namespace {

constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kMaxConnections = 32;
constexpr guint kRequestSeconds = 30;

struct Request {
  std::string method, target;
  std::string range, origin;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads one request head; false when the peer closed, timed out or sent something else.
bool read_request(GInputStream* in, Request& req) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHeaderBytes) return false;
    const gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  head.resize(head.find("\r\n\r\n"));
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
    if (iequals(name, "Range")) req.range = value;
    else if (iequals(name, "Origin")) req.origin = value;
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
  bool send(GOutputStream* out) {
    head_ += "Connection: close\r\n\r\n";
    return g_output_stream_write_all(out, head_.data(), head_.size(), nullptr, nullptr, nullptr);
  }

 private:
  std::string head_;
};

void common_headers(Reply& r, const LocalFileServer::State& state) {
  r.header("Accept-Ranges", "bytes")
      .header("Access-Control-Allow-Origin", state.page_origin)
      .header("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length")
      .header("Cache-Control", "no-store");
}

void send_status(GOutputStream* out, const LocalFileServer::State& state, int status, const char* reason) {
  Reply r(status, reason);
  common_headers(r, state);
  r.header("Content-Length", "0").send(out);
}

// Streams bytes [first, first + length) of the open file.
void send_bytes(GOutputStream* out, int fd, std::uint64_t first, std::uint64_t length) {
  std::vector<char> buf(kChunk);
  while (length > 0) {
    const std::size_t want = length < buf.size() ? static_cast<std::size_t>(length) : buf.size();
    ssize_t n;
    do {
      n = ::pread(fd, buf.data(), want, static_cast<off_t>(first));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;  // read error or the file shrank: the peer sees a short body
    // A player that seeks drops the connection: stop quietly.
    if (!g_output_stream_write_all(out, buf.data(), static_cast<gsize>(n), nullptr, nullptr, nullptr)) return;
    first += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
}

void serve(GSocketConnection* connection, const LocalFileServer::State& state) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GSocket* socket = g_socket_connection_get_socket(connection);
  // A peer that sends no request in time is dropped; a paused player may leave the body
  // unread for as long as it likes.
  g_socket_set_timeout(socket, kRequestSeconds);
  Request req;
  if (!read_request(in, req)) return;
  g_socket_set_timeout(socket, 0);

  auto path = path_of_target(req.target, state.secret);
  if (!path) return send_status(out, state, 404, "Not Found");
  if (!state.scope.allows(*path)) return send_status(out, state, 403, "Forbidden");
  if (req.method == "OPTIONS") {
    Reply r(204, "No Content");
    common_headers(r, state);
    r.header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS")
        .header("Access-Control-Allow-Headers", "Range")
        .header("Content-Length", "0")
        .send(out);
    return;
  }
  const bool head_only = req.method == "HEAD";
  if (req.method != "GET" && !head_only) return send_status(out, state, 405, "Method Not Allowed");

  // Non-blocking open: a FIFO or device behind the path must not hang the thread.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const bool denied = errno == EACCES || errno == EPERM;
    return send_status(out, state, denied ? 403 : 404, denied ? "Forbidden" : "Not Found");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return send_status(out, state, 404, "Not Found");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const ByteRange range = parse_byte_range(req.range, size);
  const std::string type(mime_type_for(*path));

  if (range.kind == ByteRange::Kind::unsatisfiable) {
    ::close(fd);
    Reply r(416, "Range Not Satisfiable");
    common_headers(r, state);
    r.header("Content-Range", "bytes */" + std::to_string(size)).header("Content-Length", "0").send(out);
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
  if (r.send(out) && !head_only) send_bytes(out, fd, first, length);
  ::close(fd);
}

gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<LocalFileServer::State>*>(data);
  serve(connection, *state);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return TRUE;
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
  if (target.size() < secret.size() + 2 || target[0] != '/' || target[secret.size() + 1] != '/' ||
      CRYPTO_memcmp(target.data() + 1, secret.data(), secret.size()) != 0)
    return fail("unknown local-file address");
  std::string_view encoded = target.substr(secret.size() + 2);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  return decode_file_path(encoded);
}

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(LocalFileScope scope, std::string page_origin) {
  auto secret = make_secret();
  if (!secret) return fail(secret.error());
  std::unique_ptr<LocalFileServer> server(new LocalFileServer());
  server->state_ = std::make_shared<State>(State{std::move(scope), std::move(page_origin), std::move(*secret)});

  GSocketService* service = g_threaded_socket_service_new(kMaxConnections);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  const gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    std::string text = error ? error->message : "cannot listen on the loopback address";
    g_clear_error(&error);
    g_object_unref(service);
    return fail(text);
  }
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);

  auto* state_ref = new std::shared_ptr<State>(server->state_);
  g_signal_connect_data(service, "run", G_CALLBACK(on_run), state_ref,
                        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<State>*>(p); },
                        GConnectFlags(0));
  g_socket_service_start(service);
  server->service_ = service;
  server->base_url_ = "http://127.0.0.1:" + std::to_string(port) + "/" + server->state_->secret;
  return server;
}

LocalFileServer::~LocalFileServer() {
  if (service_) {
    g_socket_service_stop(G_SOCKET_SERVICE(service_));
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
}

}  // namespace quillow::shell
