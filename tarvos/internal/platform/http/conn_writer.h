// The ResponseWriter of a request served by the server. Until the first
// Flush it buffers status, headers and body and hands them to the HTTP
// library when the handler returns (which adds the length). The first Flush
// writes the status line and headers to the socket itself, then each Flush
// one chunk ("Transfer-Encoding: chunked"; HTTP/1.0 clients get raw bytes and
// a close), and Finish the last chunk. A failed write ends the request's
// context. Used by one thread at a time: the request's worker, then, for a
// parked stream, the worker of each tick.
#pragma once

#include <httplib.h>

#include <string>

#include "platform/context/context.h"
#include "tarvos/internal/platform/http/hangup_watch.h"
#include "tarvos/internal/platform/http/response.h"
#include "tarvos/internal/platform/http/socket_stream.h"

namespace tarvos::platform::http::internal {

// One connection as its serving worker sees it.
struct Conn {
  SocketStream* stream = nullptr;
  int fd = -1;
  HangupWatcher::Slot* hangup = nullptr;  // null: the peer's close goes unnoticed
  bool http10 = false;      // the current request is HTTP/1.0
  bool close_after = false;  // the current answer is the connection's last
  bool must_close = false;   // set by a streamed or failed answer
  bool large_body = false;   // the current request holds the one large-body slot
  bool event_stream = false;  // the current request holds one of its peer's stream slots
  std::string peer_key;       // what the peer's connections and streams count under
};

class ConnWriter final : public ResponseWriter {
 public:
  // conn null: a writer that only buffers (CanFlush false).
  ConnWriter(httplib::Response& res, Conn* conn, bool head_request, ::platform::CancelFunc cancel);

  void SetHeader(std::string_view key, std::string_view value) override;
  void DeleteHeader(std::string_view key) override;
  std::string GetHeader(std::string_view key) const override;
  void WriteHeader(int status) override;
  bool Write(std::string_view bytes) override;
  bool CanFlush() const override { return conn_ != nullptr && !head_request_; }
  bool Flush() override;
  bool HeaderWritten() const override { return status_ != 0; }
  int Status() const override { return status_; }

  // Sends the header and keeps the ticks for the server, which runs them
  // after the handler returned (see Parked).
  void KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick) override;

  // After the handler: ends a stream, or moves the buffered answer into res.
  // A parked stream never touches res again (the library's answer is gone
  // by then).
  void Finish();
  // The handler handed its stream's ticks over.
  bool Parked() const { return static_cast<bool>(tick_); }
  const ::platform::Context& StreamContext() const { return stream_ctx_; }
  std::chrono::milliseconds FirstTick() const { return first_tick_; }
  // One tick of a parked stream.
  std::optional<std::chrono::milliseconds> RunTick() { return tick_(*this); }
  bool Failed() const { return failed_; }
  // A stream whose handler failed: no last chunk, the connection closes, so
  // the client sees the answer cut off rather than complete.
  void Abort();

 private:
  bool Fail();

  httplib::Response& res_;
  Conn* conn_;
  bool head_request_;
  ::platform::CancelFunc cancel_;
  int status_ = 0;
  Pairs headers_;
  std::string body_;
  bool streaming_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  StreamTick tick_;
  ::platform::Context stream_ctx_ = ::platform::Context::Background();
  std::chrono::milliseconds first_tick_{0};
};

}  // namespace tarvos::platform::http::internal
