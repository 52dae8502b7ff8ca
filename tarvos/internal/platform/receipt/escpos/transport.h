// The seam between the raw printer writer and the operating system: TCP
// connections and device files. The Linux implementation lives in
// receipt/printerio; tests use fakes. A connection belongs to one caller.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace tarvos::platform::receipt::escpos {

// What a transport wraps when its own time limit (connect time-out, write
// deadline) ran out, as distinct from the caller's context ending.
inline constexpr ::platform::Sentinel ErrNetworkTimeout{"i/o timeout"};

class Connection {
 public:
  // Closes the connection when it is still open.
  virtual ~Connection() = default;
  // Writes every byte or fails. Ends at the write deadline (wrapping
  // ErrNetworkTimeout) or when ctx ends (wrapping the context's error).
  virtual ::platform::Status Write(const ::platform::Context& ctx, std::string_view bytes) = 0;
  // False when this connection cannot hold a deadline.
  virtual bool SetWriteDeadline(std::chrono::steady_clock::time_point deadline) = 0;
  // Idempotent; the result of closing is of no interest to a printer writer.
  virtual void Close() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Connects to "host:port", or "[ipv6]:port". The attempt ends with ctx, and
  // after connect_timeout when one is given (wrapping ErrNetworkTimeout).
  virtual ::platform::Result<std::unique_ptr<Connection>> DialTCP(
      const ::platform::Context& ctx, std::string_view address,
      std::optional<std::chrono::milliseconds> connect_timeout) = 0;
  // Opens an existing path for writing only, never creating it.
  virtual ::platform::Result<std::unique_ptr<Connection>> OpenDevice(const std::string& path) = 0;
};

}  // namespace tarvos::platform::receipt::escpos
