#include "platform/httpclient/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::httpclient {

namespace {

// How long one wait for the socket lasts before the context is looked at
// again: the bound on how late a cancellation ends a transfer.
constexpr auto kContextCheck = std::chrono::milliseconds(20);

bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct Sink {
  CURL* easy;
  Response* response;
  size_t limit;
  const BodySink* on_body;
  size_t received = 0;
  bool truncated = false;
  std::optional<Error> sink_error;

  bool Streams() const { return *on_body && response->status >= 200 && response->status <= 299; }

  void Take(const char* data, size_t n) {
    received += n;
    if (!Streams()) {
      response->body.append(data, n);
    } else if (n > 0) {
      if (auto st = (*on_body)(std::string_view(data, n), *response); !st) sink_error = st.error();
    }
  }
};

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  std::string_view line = TrimLine(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim one) starts its headers afresh.
    sink->response->headers.clear();
    sink->response->reason.clear();
    size_t code = line.find(' ');
    size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (phrase != std::string_view::npos) sink->response->reason = std::string(TrimLine(line.substr(phrase + 1)));
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    sink->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimLine(line.substr(colon + 1))));
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->received == 0) {
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink->response->status = static_cast<int>(status);
    sink->response->content_length = length >= 0 ? static_cast<int64_t>(length) : -1;
  }
  size_t n = size * count;
  size_t room = sink->limit - std::min(sink->limit, sink->received);
  if (n > room) {
    sink->Take(data, room);
    sink->truncated = true;
    return 0;  // stops the transfer: the rest is never read
  }
  sink->Take(data, n);
  if (sink->sink_error) return 0;
  return n;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// A transfer's connections live in its multi handle: one handle kept between
// calls keeps its connection open. A call takes it, or makes its own when
// another call holds it.
class Client::Kept {
 public:
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (multi_) curl_multi_cleanup(multi_);
  }
  CURLM* Take() {
    std::lock_guard lock(mu_);
    return std::exchange(multi_, nullptr);
  }
  // False when one is kept already: the caller frees its own.
  bool Give(CURLM* multi) {
    std::lock_guard lock(mu_);
    if (multi_) return false;
    multi_ = multi;
    return true;
  }

 private:
  std::mutex mu_;
  CURLM* multi_ = nullptr;
};

std::string RedactURL(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t host_start = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", host_start);
  std::string_view authority = url.substr(host_start, authority_end == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : authority_end - host_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + std::string(url.substr(host_start + at + 1));
}

std::string RedactSecret(std::string text, std::string_view secret) {
  constexpr std::string_view kMask = "[redacted]";
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

std::optional<std::string> Response::Header(std::string_view name) const {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  std::string want = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == want) return value;
  }
  return std::nullopt;
}

std::string Response::StatusLine() const {
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

Client::Client(Options options) : options_(options) {
  if (options_.timeout <= std::chrono::nanoseconds::zero()) options_.timeout = Options{}.timeout;
  if (options_.keep_alive) kept_ = std::make_shared<Kept>();
}

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
  const std::string where = fmt::format("{} {}: ", request.method, RedactURL(request.url));
  auto fail = [&](const Error& e) { return Fail(Error::Wrap(e, where)); };
  auto invalid = [&](std::string_view detail) { return fail(Error::Of(kErrInvalidRequest, detail)); };

  if (auto ended = ctx.Err()) return fail(*ended);
  if (!CurlReady()) return fail(Error("curl could not be initialised"));

  std::unique_ptr<CURLU, URLDeleter> url(curl_url());
  if (!url) return fail(Error("out of memory"));
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); uc != CURLUE_OK) {
    return invalid(curl_url_strerror(uc));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return invalid("no scheme");
  std::string scheme_text(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") return invalid("unsupported scheme " + scheme_text);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();  // now owned through grown
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value start a header of its own.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) return invalid("header " + name + " is malformed");
    if (!add_header(name + ": " + value)) return fail(Error("out of memory"));
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!add_header("Expect:")) return fail(Error("out of memory"));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(kept_ ? kept_->Take() : nullptr);
  if (!multi) multi.reset(curl_multi_init());
  if (!easy || !multi) return fail(Error("curl could not be initialised"));
  Response response;
  Sink sink{.easy = easy.get(),
            .response = &response,
            .limit = request.max_response_bytes,
            .on_body = &request.on_body,
            .received = 0,
            .truncated = false,
            .sink_error = std::nullopt};
  char curl_error[CURL_ERROR_SIZE] = {};
  auto timeout_ms = std::max<long>(1, static_cast<long>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout).count()));
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_CURLU, url.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (options_.stall_timeout > std::chrono::seconds::zero()) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail(Error("curl could not start the transfer"));
  // The easy handle leaves the multi handle before either is freed; then the
  // multi handle, with the connection it keeps, goes back to be reused.
  struct Detach {
    std::unique_ptr<CURLM, MultiDeleter>& multi;
    CURL* easy;
    Kept* kept;
    ~Detach() {
      curl_multi_remove_handle(multi.get(), easy);
      if (kept && kept->Give(multi.get())) (void)multi.release();
    }
  } detach{multi, e, kept_.get()};

  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      return fail(Error(curl_multi_strerror(mc)));
    }
    if (running == 0) break;
    if (auto ended = ctx.Err()) return fail(*ended);
    if (CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kContextCheck.count()), nullptr);
        mc != CURLM_OK) {
      return fail(Error(curl_multi_strerror(mc)));
    }
  }

  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) code = msg->data.result;
  }
  if (sink.sink_error) return Fail(*sink.sink_error);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_WRITE_ERROR && sink.truncated && status != 0) code = CURLE_OK;
  if (code != CURLE_OK) {
    std::string text = curl_error[0] != '\0' ? curl_error : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) return fail(Error::Of(kDeadlineExceeded, text));
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) return invalid(text);
    return fail(Error(text));
  }
  response.status = static_cast<int>(status);
  curl_off_t length = -1;
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  response.content_length = length >= 0 ? static_cast<int64_t>(length) : -1;
  response.truncated = sink.truncated;
  return response;
}

}  // namespace platform::httpclient
