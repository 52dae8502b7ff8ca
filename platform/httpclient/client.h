// One HTTP exchange over libcurl, for the programs' clients of outside
// services: the request goes out whole, the answer's body is read up to a
// bound the caller sets (the rest is never read), and the call ends at the
// client's time-out or when the caller's context ends, whichever comes first.
// Only http and https, no redirects, no proxies, TLS peers verified. A Client
// holds settings and, when asked, one open connection: calls may run at the
// same time on several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace platform::httpclient {

// The request could not be built (an unusable URL): sending it again cannot help.
inline constexpr Sentinel kErrInvalidRequest{"http request cannot be built"};

struct Response;

// Takes the body of a 2xx answer piece by piece as it arrives (a download
// straight into a file); head holds the status and headers. A failure stops
// the transfer and is what Do returns, unchanged.
using BodySink = std::function<Status(std::string_view piece, const Response& head)>;

struct Request {
  std::string method = "POST";  // "GET" sends no body
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  size_t max_response_bytes = 64 * 1024;  // also bounds what on_body is given
  // Empty: the body is collected in Response::body. Answers outside 2xx
  // always are.
  BodySink on_body{};
};

struct Response {
  int status = 0;
  std::string reason;        // the status line's phrase ("Not Found"); HTTP/2 has none
  std::vector<std::pair<std::string, std::string>> headers;  // of the answer, in order
  int64_t content_length = -1;  // announced, or -1
  std::string body;        // at most max_response_bytes
  bool truncated = false;  // the answer went on beyond the bound

  // The first header of that name, compared without case.
  std::optional<std::string> Header(std::string_view name) const;
  // "404 Not Found", or "404" without a phrase.
  std::string StatusLine() const;
};

struct Options {
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  // A transfer that receives nothing for this long ends with
  // kDeadlineExceeded before the time-out (libcurl's low-speed limit of one
  // byte a second); zero: only the time-out. Whole seconds.
  std::chrono::seconds stall_timeout{0};
  // The connection of a call stays open for the next call to the same host,
  // so a client that posts one request after another connects once. One
  // connection is kept: a call made while another runs opens its own.
  bool keep_alive = false;
};

class Client {
 public:
  explicit Client(Options options = {});

  // Any answer with a status is a Response, whatever the status. Failures:
  // kErrInvalidRequest; kDeadlineExceeded for the time-out or the context's
  // deadline; kCanceled; other transport failures as plain errors. Texts name
  // the URL without its user information.
  Result<Response> Do(const Context& ctx, const Request& request) const;

  std::chrono::nanoseconds Timeout() const { return options_.timeout; }

 private:
  class Kept;

  Options options_;
  std::shared_ptr<Kept> kept_;  // with keep_alive, shared by the copies
};

// url without the user information before its host, for messages and logs.
std::string RedactURL(std::string_view url);

// text with every occurrence of secret masked, so an answer that echoes a
// credential cannot carry it into an error text or a log; an empty secret
// changes nothing.
std::string RedactSecret(std::string text, std::string_view secret);

}  // namespace platform::httpclient
