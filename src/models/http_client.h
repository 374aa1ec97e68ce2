#pragma once
// A small HTTP GET client on libcurl: redirects followed, the environment's proxy settings, an
// optional time-out over the whole exchange, the body handed over chunk by chunk.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillow {

// The kinds of client failure that the user's messages describe.
enum class HttpFailure { builder, request, redirect, body, decode };

// The client's description of a failure: "builder error", "error sending request",
// "error following redirect", "request or response body error" or "error decoding response body",
// followed by " for url (<url>)" when `url` is not empty, each NUL of it written as "%00".
std::string http_error_text(HttpFailure kind, std::string_view url = {});

// "<code> <standard reason phrase>", or "<code> <unknown status code>".
std::string http_status_text(long code);

// Receives the final response of an exchange (redirect responses are not shown).
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The final response's status code, once its headers are in; false stops the exchange.
  virtual bool on_status(long status) = 0;
  // One chunk of the final response's body, as it arrives; false stops the exchange.
  virtual bool on_data(std::string_view chunk) = 0;
};

enum class HttpOutcome {
  complete,         // the whole body was handed over
  request_failed,   // not sent, no response, or no response before the time-out
  redirect_failed,  // too many redirects, or one to an address that cannot be followed
  body_failed,      // the body stopped before its end (the time-out included)
  stopped,          // the sink said stop
};

class HttpClient {
 public:
  // A client with default settings; fails with the "builder error" description.
  static Result<HttpClient> create();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url` (http or https only, with a host). An address that cannot be parsed, one holding
  // a NUL included, fails as request_failed without a request. A zero `timeout` means none.
  // Connections are reused between calls of one client.
  HttpOutcome get(const std::string& url, std::chrono::milliseconds timeout, HttpSink& sink);

  // The failure description for an outcome of `get` on `url` (not for complete or stopped).
  static std::string describe(HttpOutcome outcome, std::string_view url);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillow
