/*
 * Next fills a four-byte header, takes from it the length of the body, fills that and decodes it.
 * Progress sits in header_read_, body_ and body_read_, which advance as bytes arrive, so a failed
 * read leaves them where the next call resumes. They are cleared when a length is refused and when
 * a body is complete, before it is decoded.
 */
#include "platform/agentlink/frame_reader.h"

#include <span>

namespace platform::agentlink {
namespace {

// Fills buf from done on; kEOF only when the part read so far is empty.
Status Fill(stream::Stream& stream, std::span<char> buf, size_t& done) {
  while (done < buf.size()) {
    auto n = stream.Read(buf.subspan(done));
    if (!n) {
      if (n.error().Is(stream::kEOF) && done > 0) return Fail(Error(stream::kUnexpectedEOF));
      return Fail(n.error());
    }
    done += *n;
  }
  return {};
}

}  // namespace

void FrameReader::Reset() {
  header_read_ = 0;
  body_.reset();
  body_read_ = 0;
}

Result<Envelope> FrameReader::Next(stream::Stream& stream) {
  if (!body_) {
    if (auto st = Fill(stream, header_, header_read_); !st) return Fail(st.error());
    uint32_t length = 0;
    // Most significant byte first: 00 00 01 02 gives 258. Without the cast, a byte from 0x80 up
    // would sign-extend where char is signed.
    for (char byte : header_) length = (length << 8) | static_cast<unsigned char>(byte);
    if (length > kMaxFrameBytes) {
      Reset();
      return Fail(prefix_ + "incoming frame too large: " + std::to_string(length) + " bytes");
    }
    body_.emplace(length, '\0');
  }
  if (auto st = Fill(stream, *body_, body_read_); !st) {
    return Fail(Error::Wrap(st.error(), prefix_ + "read frame body: "));
  }
  std::string body = std::move(*body_);
  Reset();
  auto envelope = Envelope::Decode(body);
  if (!envelope) return Fail(Error::Wrap(envelope.error(), prefix_ + "decode envelope: "));
  return envelope;
}

}  // namespace platform::agentlink
