/*
 * Fills a buffer from repeated short reads, using the count so far to tell a clean end from a
 * cut-off one.
 */
#include "platform/stream/stream.h"

namespace platform::stream {

Status ReadFull(Stream& stream, std::span<char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = stream.Read(buf.subspan(done));
    if (!n) {
      if (n.error().Is(kEOF) && done > 0) return Fail(Error(kUnexpectedEOF));
      return Fail(n.error());
    }
    done += *n;
  }
  return {};
}

}  // namespace platform::stream
