// Byte streams with deadlines: the seam between a protocol and the socket or
// pipe under it. A deadline that has passed makes a pending or later read or
// write fail at once with kTimeout, and moving a deadline wakes a call that is
// already waiting, so another thread (a cancellation callback) can end it.
// Implementations allow one reader and one writer at a time, plus deadline
// and Close calls from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::stream {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

inline constexpr Sentinel kTimeout{"i/o timeout"};
inline constexpr Sentinel kEOF{"EOF"};
inline constexpr Sentinel kUnexpectedEOF{"unexpected EOF"};
inline constexpr Sentinel kClosed{"use of closed stream"};

class Stream {
 public:
  virtual ~Stream() = default;
  // At least one byte, at most buf.size(); kEOF once the peer has closed.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // All of bytes, or an error (some may have been sent).
  virtual Status Write(std::string_view bytes) = 0;
  // None removes the limit.
  virtual Status SetDeadline(Deadline deadline) = 0;
  virtual Status SetReadDeadline(Deadline deadline) = 0;
  virtual Status SetWriteDeadline(Deadline deadline) = 0;
};

// Reads exactly buf.size() bytes: kEOF when the stream ended before the first,
// kUnexpectedEOF when it ended in between, otherwise the stream's error.
Status ReadFull(Stream& stream, std::span<char> buf);

}  // namespace platform::stream
