// Frames on the agent link: a 4-byte big-endian body length, then the body,
// one JSON envelope of at most kMaxFrameBytes. Each side builds one Codec with
// its own error prefix ("adapterhost" in corvane, "protocol" in quillon).
// Stateless: one codec may serve any number of streams, but a caller must not
// write (or read) one stream from two threads at once.
#pragma once

#include <string>

#include "platform/agentlink/envelope.h"
#include "platform/stream/stream.h"

namespace platform::agentlink {

class Codec {
 public:
  explicit Codec(std::string prefix) : name_(std::move(prefix)), prefix_(name_ + ": ") {}

  // Sends nothing when the body is over the limit; header and body are two
  // writes.
  Status WriteFrame(stream::Stream& stream, const Envelope& envelope) const;
  // A length over the limit is refused before anything is allocated or read
  // beyond the header; the body stays in the stream. A frame cut short is
  // lost: a reader that gives up and reads again uses a FrameReader.
  Result<Envelope> ReadFrame(stream::Stream& stream) const;

  // The framed bytes of a body, for callers that write frames themselves.
  static std::string Header(uint32_t length);

 private:
  std::string name_;
  std::string prefix_;
};

}  // namespace platform::agentlink
