/*
 * Runs the frame reader over local socket pairs to show that it keeps to frame boundaries after a
 * read that times out and after a body that does not decode. Each test writes raw bytes at one
 * end, reads at the other and finishes with a further frame that must come out intact.
 */
#include "platform/agentlink/frame_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/agentlink/codec.h"
#include "platform/agentlink/payloads.h"
#include "platform/stream/fd_stream.h"

namespace platform::agentlink {
namespace {

using namespace std::chrono_literals;
using stream::Clock;
using stream::FdStream;

std::string Frame(const Envelope& e) {
  std::string body = *e.Encode();
  return Codec::Header(static_cast<uint32_t>(body.size())) + body;
}

TEST(FrameReaderTest, AFrameCutByADeadlineIsReadOnByTheNextCall) {
  const std::string first = Frame(Envelope::With("a", kTypePrintResult, PrintResultPayload{.status = "sent"}));
  const std::string second = Frame(Envelope::Bare("b", kTypePong));
  // Inside the header, right after it, inside the body, and one byte before the end.
  for (size_t cut : {size_t{2}, size_t{4}, size_t{9}, first.size() - 1}) {
    SCOPED_TRACE(cut);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto reading = std::move(*FdStream::Adopt(fds[0]));
    auto writing = std::move(*FdStream::Adopt(fds[1]));
    FrameReader reader("adapterhost");

    ASSERT_TRUE(writing->Write(first.substr(0, cut)));
    // The writing end stays open, so without a deadline the read would wait for the missing bytes
    // forever.
    ASSERT_TRUE(reading->SetReadDeadline(Clock::now() + 30ms));
    auto cut_short = reader.Next(*reading);
    ASSERT_FALSE(cut_short);
    EXPECT_TRUE(cut_short.error().Is(stream::kTimeout));
    // With a cut of 2 the header itself is incomplete and its error passes through as it is; from
    // 4 on the body is being read, which adds the prefix.
    EXPECT_EQ(cut_short.error().Text(), cut < 4 ? "i/o timeout" : "adapterhost: read frame body: i/o timeout");
    EXPECT_TRUE(reader.InFrame());

    // The second frame follows in the same write, so a reader that took too many bytes for the
    // first would fail on it.
    ASSERT_TRUE(writing->Write(first.substr(cut) + second));
    ASSERT_TRUE(reading->SetReadDeadline(std::nullopt));
    auto rest = reader.Next(*reading);
    ASSERT_TRUE(rest) << rest.error().Text();
    EXPECT_EQ(rest->id, "a");
    EXPECT_EQ(rest->PayloadAs<PrintResultPayload>()->status, "sent");
    EXPECT_FALSE(reader.InFrame());
    auto next = reader.Next(*reading);
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(next->type, kTypePong);
  }
}

TEST(FrameReaderTest, AFrameThatDoesNotDecodeIsConsumedWhole) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto reading = std::move(*FdStream::Adopt(fds[0]));
  auto writing = std::move(*FdStream::Adopt(fds[1]));
  FrameReader reader("protocol");
  // The length 3 matches {x} exactly: the framing is right and just the JSON is bad, so the ping
  // begins at the very next byte.
  ASSERT_TRUE(writing->Write(Codec::Header(3) + "{x}" + Frame(Envelope::Bare("p", kTypePing))));
  auto bad = reader.Next(*reading);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "protocol: decode envelope: invalid JSON");
  EXPECT_FALSE(reader.InFrame());
  auto ping = reader.Next(*reading);
  ASSERT_TRUE(ping) << ping.error().Text();
  EXPECT_EQ(ping->id, "p");
}

}  // namespace
}  // namespace platform::agentlink
