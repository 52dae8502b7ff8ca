#include "platform/agentlink/codec.h"

#include <array>
#include <string>

namespace platform::agentlink {

std::string Codec::Header(uint32_t length) {
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
}

Status Codec::WriteFrame(stream::Stream& stream, const Envelope& envelope) const {
  auto encoded = envelope.Encode();
  if (!encoded) return Fail(Error::Wrap(encoded.error(), prefix_ + "encode envelope: "));
  const std::string& body = *encoded;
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
  std::array<char, 4> header{};
  if (auto st = stream::ReadFull(stream, header); !st) return Fail(st.error());
  uint32_t length = 0;
  for (char byte : header) length = (length << 8) | static_cast<unsigned char>(byte);
  if (length > kMaxFrameBytes) {
    return Fail(prefix_ + "incoming frame too large: " + std::to_string(length) + " bytes");
  }
  std::string body(length, '\0');
  if (auto st = stream::ReadFull(stream, body); !st) {
    return Fail(Error::Wrap(st.error(), prefix_ + "read frame body: "));
  }
  auto envelope = Envelope::Decode(body);
  if (!envelope) return Fail(Error::Wrap(envelope.error(), prefix_ + "decode envelope: "));
  return envelope;
}

}  // namespace platform::agentlink
