/*
 * Carries a handler's answer to the client by one of two paths. Until a first Flush, status,
 * headers and body only gather in members, and Finish copies them into the library's response.
 * From that Flush on streaming_ is set, bytes go straight to the connection's stream, and Finish
 * discards what the library writes for the same request. A status_ of 0 means that no header was
 * decided yet and keeps the headers open to change; failed_, once set, stops all further output.
 */
#include "tarvos/internal/platform/http/conn_writer.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarvos::platform::http::internal {

namespace {

// Streamed answers write their own status line; the codes a handler uses.
std::string_view Reason(int status) {
  // A code outside the list still gets a well-formed status line: 418 goes out as "HTTP/1.1 418
  // Status".
  switch (status) {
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
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// A line break inside a key or value would end the header line early, and the rest would be read
// as further headers or as body.
bool HasCRLF(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

ConnWriter::ConnWriter(httplib::Response& res, Conn* conn, bool head_request, ::platform::CancelFunc cancel)
    : res_(res), conn_(conn), head_request_(head_request), cancel_(std::move(cancel)) {}

void ConnWriter::SetHeader(std::string_view key, std::string_view value) {
  if (status_ != 0 || HasCRLF(key) || HasCRLF(value)) return;
  // Removing first makes a second set replace the earlier value, whatever the case of the key.
  DeleteHeader(key);
  headers_.emplace_back(std::string(key), std::string(value));
}

void ConnWriter::DeleteHeader(std::string_view key) {
  if (status_ != 0) return;
  std::erase_if(headers_, [&](const auto& kv) { return EqualFold(kv.first, key); });
}

std::string ConnWriter::GetHeader(std::string_view key) const {
  for (const auto& [k, v] : headers_) {
    if (EqualFold(k, key)) return v;
  }
  return {};
}

void ConnWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  // The first status wins. An out-of-range one such as 42 becomes 500, so status_ is never 0 after
  // this call.
  status_ = status >= 100 && status <= 999 ? status : 500;
}

bool ConnWriter::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  if (failed_ || !BodyAllowed(status_)) return false;
  body_.append(bytes);
  // A stream that writes much between flushes still goes out in pieces.
  if (streaming_ && body_.size() >= 64 * 1024) return Flush();
  return true;
}

bool ConnWriter::Fail() {
  // Part of the answer may already be with the client, so the connection cannot carry another one.
  // The false result lets callers write "return Fail()".
  failed_ = true;
  conn_->must_close = true;
  if (cancel_) cancel_();
  return false;
}

bool ConnWriter::Flush() {
  if (!CanFlush() || failed_) return false;
  if (status_ == 0) WriteHeader(200);
  std::string out;
  if (!streaming_) {
    streaming_ = true;
    chunked_ = !conn_->http10 && BodyAllowed(status_);
    // Without a length the end of a raw body is the connection's close.
    if (!chunked_) conn_->must_close = true;
    out = fmt::format("HTTP/1.1 {} {}\r\n", status_, Reason(status_));
    for (const auto& [k, v] : headers_) {
      // The stream chooses its own framing; a length set by the handler would contradict the
      // chunks.
      if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding")) continue;
      if (EqualFold(k, "Connection") && (conn_->close_after || conn_->must_close)) continue;
      out += fmt::format("{}: {}\r\n", k, v);
    }
    if (chunked_) out += "Transfer-Encoding: chunked\r\n";
    if (conn_->close_after || conn_->must_close) out += "Connection: close\r\n";
    out += "\r\n";
  }
  // An empty body must write no chunk, because a chunk of size 0 tells the client that the answer
  // is complete. A body of 26 bytes goes out as "1a", the bytes and a line break.
  if (!body_.empty()) {
    out += chunked_ ? fmt::format("{:x}\r\n{}\r\n", body_.size(), body_) : body_;
    body_.clear();
  }
  if (!out.empty() && !conn_->stream->WriteAll(out)) return Fail();
  return true;
}

void ConnWriter::KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick) {
  // A writer that cannot stream ends the answer with the handler.
  if (!CanFlush() || !Flush()) return;
  // Stored only after the header went out, so Parked stays false for a writer that could not
  // stream.
  tick_ = std::move(tick);
  stream_ctx_ = ctx;
  first_tick_ = first;
  // The library still writes its own answer for this request.
  conn_->stream->DiscardWritesUntilRead();
}

void ConnWriter::Abort() {
  if (streaming_ && !failed_) Fail();
}

void ConnWriter::Finish() {
  if (streaming_) {
    // The rest of the body has to leave before the closing zero-size chunk. A raw stream gets
    // none, as its end is the connection's close.
    if (!failed_ && Flush() && chunked_ && !conn_->stream->WriteAll("0\r\n\r\n")) Fail();
    // The library still writes its own answer for this request; it must not
    // reach the client.
    conn_->stream->DiscardWritesUntilRead();
    return;
  }
  res_.status = status_ == 0 ? 200 : status_;
  for (const auto& [k, v] : headers_) res_.set_header(k, v);
  if (BodyAllowed(res_.status)) res_.body = std::move(body_);
}

}  // namespace tarvos::platform::http::internal
