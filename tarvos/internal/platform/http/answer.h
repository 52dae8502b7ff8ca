// The ResponseWriter of a request the server serves, and the bytes it puts on
// the wire. Until the first Flush it buffers status, headers and body; Finish
// then hands the whole answer (status line, headers, length, body) to the
// connection in one piece. The first Flush sends the status line and headers,
// each later Flush one chunk ("Transfer-Encoding: chunked"; HTTP/1.0 clients
// get raw bytes and a close), Finish the last chunk. A failed send ends the
// request's context. Used by one thread at a time: the request's worker,
// then, for a stream whose ticks the server runs, each tick's worker.
// Knows nothing of the transport below it: the connection is a Wire.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/context/context.h"
#include "tarvos/internal/platform/http/response.h"

namespace tarvos::platform::http::internal {

// The connection as an answer sees it.
class Wire {
 public:
  virtual ~Wire() = default;
  // Queues bytes for the client, in order; false once the connection has
  // failed or holds more unsent bytes than a client that reads would leave.
  virtual bool Send(std::string bytes) = 0;
};

// What the connection tells the answer of its request.
struct AnswerFrame {
  bool http10 = false;       // the request is HTTP/1.0
  bool head = false;         // HEAD: headers only
  bool close_after = false;  // this answer is the connection's last
  // The server stops: every answer from now on closes its connection.
  const std::atomic<bool>* stopping = nullptr;
  // "Keep-Alive" header value of answers that keep the connection
  std::string keep_alive;
};

// How the server refuses a request before any handler runs.
struct Refusal {
  int status = 0;
  std::string_view code, message_key;
  bool retry_after = false;
};

// The whole answer of a refusal; its connection closes after it.
std::string RefusalText(const Refusal& refusal);

class AnswerWriter final : public ResponseWriter {
 public:
  // wire null: a writer that only buffers (CanFlush false), for tests.
  AnswerWriter(Wire* wire, AnswerFrame frame, ::platform::CancelFunc cancel);

  void SetHeader(std::string_view key, std::string_view value) override;
  void DeleteHeader(std::string_view key) override;
  std::string GetHeader(std::string_view key) const override;
  void WriteHeader(int status) override;
  bool Write(std::string_view bytes) override;
  bool CanFlush() const override { return wire_ != nullptr && !frame_.head; }
  bool Flush() override;
  bool HeaderWritten() const override { return status_ != 0; }
  // A buffered answer goes out at once (Finish); a stream is left to Finish.
  void End() override {
    if (!streaming_ && !Parked()) Finish();
  }
  int Status() const override { return status_; }

  // Sends the header and keeps the ticks for the server, which runs them
  // after the handler returned (see Parked).
  void KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick) override;

  // After the handler (or the last tick): sends the buffered answer, or ends
  // a stream with its last chunk.
  void Finish();
  // The text Finish sends for a buffered answer; with body_apart, only its
  // head, for a body of that size sent after it.
  std::string BufferedText();
  std::string BufferedText(std::optional<size_t> body_apart);

  // The handler handed its stream's ticks over.
  bool Parked() const { return static_cast<bool>(tick_); }
  const ::platform::Context& StreamContext() const { return stream_ctx_; }
  std::chrono::milliseconds FirstTick() const { return first_tick_; }
  std::optional<std::chrono::milliseconds> RunTick() { return tick_(*this); }
  bool Failed() const { return failed_; }
  // The connection must close after this answer (a raw stream, a failure,
  // a refusal, the server stopping, the client's wish).
  bool MustClose() const { return close_; }
  void SetMustClose() { close_ = true; }
  // A stream whose handler failed: no last chunk, the connection closes, so
  // the client sees the answer cut off rather than complete.
  void Abort();

 private:
  bool Fail();
  bool Closing() const;

  Wire* wire_;
  AnswerFrame frame_;
  ::platform::CancelFunc cancel_;
  int status_ = 0;
  Pairs headers_;
  std::string body_;
  bool streaming_ = false;
  bool chunked_ = false;
  bool failed_ = false;
  bool close_ = false;
  bool finished_ = false;
  StreamTick tick_;
  ::platform::Context stream_ctx_ = ::platform::Context::Background();
  std::chrono::milliseconds first_tick_{0};
};

}  // namespace tarvos::platform::http::internal
