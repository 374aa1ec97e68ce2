#include "models/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace quillow {
namespace {

constexpr int kMaxRedirects = 10;
// Larger than libcurl's default so that a fast download is not cut into tiny pieces.
constexpr long kReceiveBuffer = 256 * 1024;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Only absolute http and https addresses with a host are requested; libcurl would otherwise
// guess a scheme for a bare host name, or speak one of its many other protocols. It also reads
// the address as a C string, which ends at the first NUL: a text holding one would be fetched
// cut short, as another address than the one given. No URL holds a NUL (RFC 3986 2), so such a
// text is one that cannot be parsed.
bool is_fetchable(const std::string& url) {
  if (holds_nul(url)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view s = scheme;
      ok = (s == "http" || s == "https") && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// State of one hop of an exchange, seen by libcurl's callbacks.
struct Hop {
  CURL* easy;
  HttpSink* sink;
  bool location_seen = false;  // the current header block has a Location header
  bool redirect = false;       // the response of this hop is a redirect to follow
  bool final_started = false;  // the final response's headers are complete
  bool stopped = false;        // the sink asked to stop
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  if (hop.final_started) return n;  // trailers
  const std::string_view line(data, n);
  if (starts_with_nocase(line, "http/")) {
    hop.location_seen = false;
  } else if (starts_with_nocase(line, "location:")) {
    hop.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;  // an interim response; the real one follows
    if (is_followed_redirect(code) && hop.location_seen) {
      hop.redirect = true;
      return n;
    }
    hop.final_started = true;
    if (!hop.sink->on_status(code)) {
      hop.stopped = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  if (!hop.final_started) return n;  // the body of a redirect response
  if (!hop.sink->on_data(std::string_view(data, n))) {
    hop.stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

std::string http_error_text(HttpFailure kind, std::string_view url) {
  std::string text;
  switch (kind) {
    case HttpFailure::builder: text = "builder error"; break;
    case HttpFailure::request: text = "error sending request"; break;
    case HttpFailure::redirect: text = "error following redirect"; break;
    case HttpFailure::body: text = "request or response body error"; break;
    case HttpFailure::decode: text = "error decoding response body"; break;
  }
  if (!url.empty()) {
    text += " for url (";
    // A NUL is written as a URL writes it, so that the text holds none.
    for (const char c : url) {
      if (c == '\0')
        text += "%00";
      else
        text += c;
    }
    text += ')';
  }
  return text;
}

std::string http_status_text(long code) {
  std::string text = std::to_string(code);
  text += ' ';
  const char* phrase = reason_phrase(code);
  text += phrase ? phrase : "<unknown status code>";
  return text;
}

struct HttpClient::Impl {
  CURL* easy = nullptr;
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create() {
  if (!global_init()) return fail(http_error_text(HttpFailure::builder));
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  if (!impl->easy) return fail(http_error_text(HttpFailure::builder));
  CURL* e = impl->easy;
  // Redirects are followed here, not by libcurl, so that each hop's address is checked and only the
  // final response reaches the sink.
  const bool set = curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                   curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  if (!set) return fail(http_error_text(HttpFailure::builder));
  return HttpClient(std::move(impl));
}

HttpOutcome HttpClient::get(const std::string& url, std::chrono::milliseconds timeout, HttpSink& sink) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  CURL* e = impl_->easy;
  std::string current = url;
  for (int hops = 0;; ++hops) {
    if (!is_fetchable(current)) return hops == 0 ? HttpOutcome::request_failed : HttpOutcome::redirect_failed;
    long timeout_ms = 0;
    if (timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return HttpOutcome::request_failed;
      timeout_ms = static_cast<long>(left);
    }
    Hop hop{e, &sink};
    curl_easy_setopt(e, CURLOPT_URL, current.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    const CURLcode rc = curl_easy_perform(e);
    if (hop.stopped) return HttpOutcome::stopped;
    if (hop.final_started) return rc == CURLE_OK ? HttpOutcome::complete : HttpOutcome::body_failed;
    if (rc != CURLE_OK || !hop.redirect) return HttpOutcome::request_failed;
    if (hops + 1 > kMaxRedirects) return HttpOutcome::redirect_failed;
    char* next = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) return HttpOutcome::redirect_failed;
    current = next;
  }
}

std::string HttpClient::describe(HttpOutcome outcome, std::string_view url) {
  switch (outcome) {
    case HttpOutcome::redirect_failed: return http_error_text(HttpFailure::redirect, url);
    case HttpOutcome::body_failed: return http_error_text(HttpFailure::body, url);
    default: return http_error_text(HttpFailure::request, url);
  }
}

}  // namespace quillow
