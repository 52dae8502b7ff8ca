/*
 * Checks that a request is framed by its bytes alone, not by how they were split on arrival. A
 * table of requests, from complete to partial, malformed and oversized, goes through one scanner
 * in a single call and through another one byte at a time, and both must reach the same state and
 * length. A second test reads the accessors once the head is known, then completes the body on the
 * same scanner.
 */
#include "tarvos/internal/platform/http/request_framing.h"

#include <gtest/gtest.h>

namespace tarvos::platform::http::internal {
namespace {

using State = RequestFraming::State;

// Fed whole, then byte by byte: a request split anywhere frames the same.
TEST(RequestFramingTest, FramesWholeAndByteByByte) {
  // Limits small enough to be passed with short literals: the padded head exceeds 256 bytes, and a
  // declared length of 65 is one over the body limit.
  FramingLimits small;
  small.max_head_bytes = 256;
  small.max_body_bytes = 64;
  small.max_chunk_line_bytes = 16;
  const std::string big_head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(300, 'a') + "\r\n\r\n";
  struct Case {
    std::string name, bytes;
    State state;
    // Includes the head and its blank line: "GET /a HTTP/1.1" is 15 bytes and two CRLFs make 19,
    // which leaves the pipelined request after it uncounted.
    size_t request_bytes = 0;  // at kComplete
  } cases[] = {
      {"no body", "GET /health HTTP/1.1\r\nHost: t\r\n\r\n", State::kComplete, 33},
      {"a pipelined request stays for later", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", State::kComplete, 19},
      {"a length", "POST /lines HTTP/1.1\r\ncontent-length: 3\r\n\r\n{}\n", State::kComplete, 46},
      {"a body still arriving", "POST /lines HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", State::kHeadComplete},
      {"a head still arriving", "POST /lines HTTP/1.1\r\nContent-Len", State::kNeedMore},
      {"chunks with an extension and a trailer",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n", State::kComplete, 71},
      {"chunks still arriving", "POST /p HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nab", State::kHeadComplete},
      {"a bare LF", "GET / HTTP/1.1\nHost: t\n\n", State::kBad},
      {"no request line", "\r\n\r\n", State::kBad},
      {"a request line without version", "GET /\r\n\r\n", State::kBad},
      {"lengths that differ", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", State::kBad},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", State::kBad},
      {"a length beside chunks",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", State::kBad},
      {"an unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", State::kBad},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : t\r\n\r\n", State::kBad},
      {"a folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", State::kBad},
      {"a chunk size that is no number",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", State::kBad},
      {"a chunk without its CRLF",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY\r\n", State::kBad},
      {"an endless chunk line",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(40, 'e'), State::kBad},
      {"a head over its limit", big_head, State::kTooLarge},
      {"a declared length over the limit", "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", State::kTooLarge},
      {"a chunk over the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", State::kTooLarge},
      {"chunks over the limit together",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + [] {
         std::string s;
         // Each chunk takes 13 bytes on the wire, 3 for the size line and 10 for data and CRLF.
         // Five of them make 65, over the limit of 64, though they carry only 40 bytes of data.
         for (int i = 0; i < 10; ++i) s += "8\r\n12345678\r\n";
         return s;
       }(),
       State::kTooLarge},
  };
  for (const auto& c : cases) {
    // A new scanner for each case, since a final state is never left again.
    RequestFraming whole(small);
    EXPECT_EQ(whole.Scan(c.bytes), c.state) << c.name;
    // RequestBytes has a meaning only at kComplete, so the other cases leave request_bytes at 0.
    if (c.state == State::kComplete) {
      EXPECT_EQ(whole.RequestBytes(), c.request_bytes) << c.name;
    }
    RequestFraming split(small);
    State last = State::kNeedMore;
    // Scan expects the whole prefix each time, not just the new byte. Only the last answer is
    // compared; a refusal reached early still shows, because later calls repeat it.
    for (size_t n = 1; n <= c.bytes.size(); ++n) last = split.Scan(std::string_view(c.bytes).substr(0, n));
    EXPECT_EQ(last, c.state) << c.name << " (byte by byte)";
    if (c.state == State::kComplete) {
      EXPECT_EQ(split.RequestBytes(), c.request_bytes) << c.name;
    }
  }
}

TEST(RequestFramingTest, TheHeadIsKnownBeforeTheBody) {
  RequestFraming framing;
  const std::string head = "PUT /sync/master-data/menu?x=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  // ASSERT, because the accessors below are valid only once the head is complete.
  ASSERT_EQ(framing.Scan(head), State::kHeadComplete);
  EXPECT_EQ(framing.Method(), "PUT");
  EXPECT_EQ(framing.Target(), "/sync/master-data/menu?x=1");
  EXPECT_EQ(framing.ContentLength(), 5u);
  EXPECT_FALSE(framing.Chunked());
  // The head's size includes the blank line, so the body starts right at this offset.
  EXPECT_EQ(framing.HeadBytes(), head.size());
  // The joined string is a new buffer. That works because the scanner keeps offsets and its own
  // copies of method and target, not views of earlier bytes.
  EXPECT_EQ(framing.Scan(head + "hello"), State::kComplete);
  RequestFraming too_large({.max_head_bytes = 16});
  // The first LF lies beyond byte 16, so the head is refused before its request line is read.
  EXPECT_EQ(too_large.Scan("GET /a-long-path HTTP/1.1\r\n"), State::kTooLarge);
  // Tells this apart from a body over its limit, which gives the same state but another status.
  EXPECT_TRUE(too_large.HeadTooLarge());
}

}  // namespace
}  // namespace tarvos::platform::http::internal
