// The response side of a handler. One interface serves plain answers and
// streams: set headers, write the status, write body bytes. Without Flush the
// server sends the answer when the handler returns (with its length); the
// first Flush sends the status line and headers at once and every later Flush
// sends the bytes written since as one chunk, while the handler keeps running.
// A writer is used by one thread at a time (the request's, then each tick's)
// and is not thread-safe, except Recorder, which tests read from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tarvos/internal/platform/http/request.h"

namespace tarvos::platform::http {

class ResponseWriter;

// One tick of an open stream: writes what is due and says how long until
// the next tick; nullopt ends the stream.
using StreamTick = std::function<std::optional<std::chrono::milliseconds>(ResponseWriter&)>;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Replaces every earlier value of the header (names compared without
  // regard to case). No effect once the header is written.
  virtual void SetHeader(std::string_view key, std::string_view value) = 0;
  virtual void DeleteHeader(std::string_view key) = 0;
  // The header's current value, "" when absent; still readable after the
  // header went out (the request log reads "X-Error-Code" this way).
  virtual std::string GetHeader(std::string_view key) const = 0;
  // The first call fixes the status; later calls are ignored.
  virtual void WriteHeader(int status) = 0;
  // Writes body bytes, with status 200 when none was written. False when the
  // bytes cannot go out (client gone, or a status without a body: 1xx, 204, 304).
  virtual bool Write(std::string_view bytes) = 0;
  // Whether Flush can stream (false for HEAD requests and writers that buffer).
  virtual bool CanFlush() const = 0;
  // Sends the header (when not yet sent) and everything written so far.
  // False when the writer cannot stream or the client is gone.
  virtual bool Flush() = 0;
  virtual bool HeaderWritten() const = 0;
  // The answer is whole: a writer that buffers it may send it now (the
  // server's does), and nothing is written after. A stream is not ended by it.
  virtual void End() {}
  // The status written so far, 0 before WriteHeader or Write.
  virtual int Status() const = 0;
  // Keeps a stream open after the handler: tick runs first after first,
  // then after each delay it returns, until it returns nullopt or ctx ends
  // (no tick runs then). The server's writer returns at once, sends the
  // header, and runs each tick on a worker, so an open stream holds no
  // thread between its frames; the handler must capture by value what the
  // ticks use. This default runs the ticks here, sleeping in between, and
  // returns when the stream ends.
  virtual void KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick);
};

// Passes every call to the wrapped writer; middleware derive from it and
// override what they observe.
class ForwardingWriter : public ResponseWriter {
 public:
  explicit ForwardingWriter(ResponseWriter& inner) : inner_(inner) {}
  void SetHeader(std::string_view key, std::string_view value) override { inner_.SetHeader(key, value); }
  void DeleteHeader(std::string_view key) override { inner_.DeleteHeader(key); }
  std::string GetHeader(std::string_view key) const override { return inner_.GetHeader(key); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  bool Write(std::string_view bytes) override { return inner_.Write(bytes); }
  bool CanFlush() const override { return inner_.CanFlush(); }
  bool Flush() override { return inner_.Flush(); }
  bool HeaderWritten() const override { return inner_.HeaderWritten(); }
  void End() override { inner_.End(); }
  int Status() const override { return inner_.Status(); }
  // The ticks write to the wrapped writer: this one ends with the handler.
  void KeepStreaming(const ::platform::Context& ctx, std::chrono::milliseconds first, StreamTick tick) override {
    inner_.KeepStreaming(ctx, first, std::move(tick));
  }

 protected:
  ResponseWriter& inner_;
};

// Statuses that carry no body.
bool BodyAllowed(int status);

// A writer for tests: keeps status, headers and body in memory. Safe to read
// from another thread while a streaming handler writes (WaitForBody).
class Recorder final : public ResponseWriter {
 public:
  explicit Recorder(bool can_flush = true) : can_flush_(can_flush) {}
  // Moves what was recorded (tests return recorders from helpers).
  Recorder(Recorder&& other) noexcept;

  void SetHeader(std::string_view key, std::string_view value) override;
  void DeleteHeader(std::string_view key) override;
  std::string GetHeader(std::string_view key) const override;
  void WriteHeader(int status) override;
  bool Write(std::string_view bytes) override;
  bool CanFlush() const override { return can_flush_; }
  bool Flush() override;
  bool HeaderWritten() const override;
  int Status() const override;

  // The status a client would see: 200 when the handler wrote nothing.
  int Code() const;
  std::string Body() const;
  Pairs Headers() const;
  int Flushes() const;
  // Waits until the body contains needle; false after timeout.
  bool WaitForBody(std::string_view needle, std::chrono::milliseconds timeout) const;

 private:
  const bool can_flush_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  int status_ = 0;
  Pairs headers_;
  std::string body_;
  int flushes_ = 0;
};

}  // namespace tarvos::platform::http
