/*
 * Turns a status, headers and a body into HTTP bytes along one of two paths. Without a Flush,
 * Finish sends the answer with its length; the first successful entry into Flush fixes the head
 * and switches to streaming, after which body_ holds only what has not been sent yet. A nonzero
 * status_ freezes the headers on both paths. A failed send sets failed_ and close_ and calls the
 * cancel function, and later writes and flushes then return false.
 */
#include "tarvos/internal/platform/http/answer.h"

#include <algorithm>
#include <iterator>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "tarvos/internal/platform/http/json.h"

namespace tarvos::platform::http::internal {

namespace {

namespace wire = ::tarvos::pos::domain::wire;

// The reason phrases of the codes handlers and refusals use.
std::string_view Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Bodies up to this size go out in one piece with their head.
constexpr size_t kJoinedBody = 64u << 10;

// A line break inside a header would end its line early and let the remainder be read as another
// header.
bool HasCRLF(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Framing headers are the server's: a handler's own never reach the wire.
bool FramingHeader(std::string_view key) {
  return EqualFold(key, "Content-Length") || EqualFold(key, "Transfer-Encoding") || EqualFold(key, "Connection") ||
         EqualFold(key, "Keep-Alive");
}

}  // namespace

// Needs no AnswerWriter, since no handler has run. The body is built first because the head states
// its size.
std::string RefusalText(const Refusal& refusal) {
  const std::string body = wire::Marshal(ErrorEnvelope(refusal.code, refusal.message_key, ""));
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nX-Error-Code: {}\r\n{}"
                     "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
                     refusal.status, Reason(refusal.status), refusal.code,
                     refusal.retry_after ? "Retry-After: 5\r\n" : "", body.size(), body);
}

// close_ reads the member frame_, not the moved-from parameter; frame_ is declared earlier and so
// is already set.
AnswerWriter::AnswerWriter(Wire* wire, AnswerFrame frame, ::platform::CancelFunc cancel)
    : wire_(wire), frame_(std::move(frame)), cancel_(std::move(cancel)), close_(frame_.close_after) {}

void AnswerWriter::SetHeader(std::string_view key, std::string_view value) {
  // Tested before the old entry is deleted, so a refused value leaves the previous one in place.
  if (status_ != 0 || HasCRLF(key) || HasCRLF(value)) return;
  DeleteHeader(key);
  headers_.emplace_back(std::string(key), std::string(value));
}

void AnswerWriter::DeleteHeader(std::string_view key) {
  if (status_ != 0) return;
  std::erase_if(headers_, [&](const auto& kv) { return EqualFold(kv.first, key); });
}

std::string AnswerWriter::GetHeader(std::string_view key) const {
  for (const auto& [k, v] : headers_) {
    if (EqualFold(k, key)) return v;
  }
  return {};
}

void AnswerWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  // The first status wins. A value such as 42 or 1000 becomes 500, which also keeps status_
  // nonzero, the mark that the header is settled.
  status_ = status >= 100 && status <= 999 ? status : 500;
}

bool AnswerWriter::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  // A HEAD answer still collects its body here, because its size goes into Content-Length.
  if (failed_ || !BodyAllowed(status_)) return false;
  body_.append(bytes);
  // A stream that writes much between flushes still goes out in pieces.
  if (streaming_ && body_.size() >= 64 * 1024) return Flush();
  return true;
}

bool AnswerWriter::Closing() const {
  // The stop flag is read when a head is built, so a stop that begins while the handler runs still
  // closes the connection.
  return close_ || (frame_.stopping != nullptr && frame_.stopping->load());
}

// Returns false so that a sender can end with "return Fail()".
bool AnswerWriter::Fail() {
  failed_ = true;
  close_ = true;
  if (cancel_) cancel_();
  return false;
}

bool AnswerWriter::Flush() {
  if (!CanFlush() || failed_) return false;
  if (status_ == 0) WriteHeader(200);
  std::string out;
  if (!streaming_) {
    streaming_ = true;
    chunked_ = !frame_.http10 && BodyAllowed(status_);
    // Without a length the end of a raw body is the connection's close.
    if (!chunked_) close_ = true;
    // Decided after the raw-body case above, so the head announces that close too.
    close_ = Closing();
    out = fmt::format("HTTP/1.1 {} {}\r\n", status_, Reason(status_));
    for (const auto& [k, v] : headers_) {
      if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding")) continue;
      if (EqualFold(k, "Connection") && close_) continue;
      out += fmt::format("{}: {}\r\n", k, v);
    }
    if (chunked_) out += "Transfer-Encoding: chunked\r\n";
    if (close_) out += "Connection: close\r\n";
    out += "\r\n";
  }
  // An empty chunk would mark the end of the stream, so nothing is sent for an empty body. Chunk
  // sizes are hexadecimal: 26 bytes go out as "1a", a line break, the bytes and a line break.
  if (!body_.empty()) {
    out += chunked_ ? fmt::format("{:x}\r\n{}\r\n", body_.size(), body_) : body_;
    body_.clear();
  }
  if (!out.empty() && !wire_->Send(std::move(out))) return Fail();
  return true;
}

void AnswerWriter::KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick) {
  // A writer that cannot stream ends the answer with the handler.
  if (!CanFlush() || !Flush()) return;
  // Stored only after the head went out, so Parked stays false when the stream could not start.
  tick_ = std::move(tick);
  stream_ctx_ = ctx;
  first_tick_ = first;
}

void AnswerWriter::Abort() {
  // Setting failed_ makes Finish skip the last chunk. A buffered answer is left alone.
  if (streaming_ && !failed_) Fail();
}

std::string AnswerWriter::BufferedText() { return BufferedText(std::nullopt); }

std::string AnswerWriter::BufferedText(std::optional<size_t> body_apart) {
  const int status = status_ == 0 ? 200 : status_;
  close_ = Closing();
  // One buffer, sized once: the answer is built on every request's way out.
  size_t size = 128 + frame_.keep_alive.size() + (body_apart ? 0 : body_.size());
  // The 4 covers ": " and the line break: "Content-Type" with "text/html" counts 12 + 9 + 4 = 25.
  for (const auto& [k, v] : headers_) size += k.size() + v.size() + 4;
  std::string out;
  out.reserve(size);
  auto to = std::back_inserter(out);
  fmt::format_to(to, FMT_COMPILE("HTTP/1.1 {} {}\r\n"), status, Reason(status));
  for (const auto& [k, v] : headers_) {
    if (FramingHeader(k)) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  if (close_) {
    out += "Connection: close\r\n";
  } else {
    // HTTP/1.0 closes by default, so keeping the connection has to be said.
    if (frame_.http10) out += "Connection: keep-alive\r\n";
    if (!frame_.keep_alive.empty()) fmt::format_to(to, FMT_COMPILE("Keep-Alive: {}\r\n"), frame_.keep_alive);
  }
  const bool body = BodyAllowed(status);
  // HEAD gets the length its body would have had, though the body is left out below.
  if (body) fmt::format_to(to, FMT_COMPILE("Content-Length: {}\r\n"), body_apart.value_or(body_.size()));
  out += "\r\n";
  if (body && !frame_.head && !body_apart) out += body_;
  // The buffer is used up here, so a second call would state a length of 0.
  body_.clear();
  return out;
}

void AnswerWriter::Finish() {
  // End may already have sent the answer before the server calls this.
  if (finished_) return;
  finished_ = true;
  if (streaming_) {
    // Sends what is left, then the zero-size chunk. A raw stream has no end mark but the close.
    if (!failed_ && Flush() && chunked_ && !wire_->Send("0\r\n\r\n")) Fail();
    return;
  }
  if (wire_ == nullptr) return;
  if (body_.size() <= kJoinedBody) {
    if (!wire_->Send(BufferedText())) Fail();
    return;
  }
  // A large body goes out as it is, behind its head: no copy of it is made.
  std::string body = std::move(body_);
  // A moved-from string has unspecified content, so it is emptied explicitly; the length comes
  // from the local body.
  body_.clear();
  const bool with_body = BodyAllowed(status_ == 0 ? 200 : status_) && !frame_.head;
  std::string head = BufferedText(body.size());
  // The head must be queued first, and if that fails the body is not sent.
  if (!wire_->Send(std::move(head)) || (with_body && !wire_->Send(std::move(body)))) Fail();
}

}  // namespace tarvos::platform::http::internal
