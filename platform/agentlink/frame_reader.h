// Reads the frames of one stream across calls that a deadline or a
// cancellation cuts short: what arrived of a frame before the cut is kept and
// the next call goes on from there, so an exchange that gave up mid-frame
// never leaves the link out of step with its frames. Errors are the codec's.
// One reader per stream, used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/agentlink/envelope.h"
#include "platform/stream/stream.h"

namespace platform::agentlink {

class FrameReader {
 public:
  explicit FrameReader(std::string prefix) : prefix_(std::move(prefix) + ": ") {}

  // A length over the limit is refused before anything is allocated or read
  // beyond the header; the body stays in the stream and the next call starts
  // at a new header.
  Result<Envelope> Next(stream::Stream& stream);
  // Part of a frame has been read and the rest is still to come.
  bool InFrame() const { return header_read_ > 0; }

 private:
  void Reset();

  std::string prefix_;
  std::array<char, 4> header_{};
  size_t header_read_ = 0;
  std::optional<std::string> body_;  // sized once the length passed the check
  size_t body_read_ = 0;
};

}  // namespace platform::agentlink
