/*
 * Turns an envelope into a length-prefixed frame on a stream and back. Writing encodes and checks
 * the size before the first byte goes out; reading hands the stream to a FrameReader made for that
 * one call.
 */
#include "platform/agentlink/codec.h"

#include <string>

#include "platform/agentlink/frame_reader.h"

namespace platform::agentlink {

// Each cast keeps the low eight bits: 4194304 (0x00400000) gives the bytes 00 40 00 00.
std::string Codec::Header(uint32_t length) {
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

Status Codec::WriteFrame(stream::Stream& stream, const Envelope& envelope) const {
  auto encoded = envelope.Encode();
  if (!encoded) return Fail(Error::Wrap(encoded.error(), prefix_ + "encode envelope: "));
  const std::string& body = *encoded;
  // Must stay ahead of the cast to uint32_t below, which would cut a larger size.
  if (body.size() > kMaxFrameBytes) {
    return Fail(prefix_ + "outgoing envelope too large: " + std::to_string(body.size()) + " bytes");
  }
  if (auto st = stream.Write(Header(static_cast<uint32_t>(body.size()))); !st) {
    return Fail(Error::Wrap(st.error(), prefix_ + "write frame header: "));
  }
  if (auto st = stream.Write(body); !st) return Fail(Error::Wrap(st.error(), prefix_ + "write frame body: "));
  return {};
}

Result<Envelope> Codec::ReadFrame(stream::Stream& stream) const {
  FrameReader reader(name_);
  return reader.Next(stream);
}

}  // namespace platform::agentlink
