/*
 * Exercises the codec against in-memory streams, with exact error texts and byte counts. Frames
 * are produced by the writer, or by hand where the writer would refuse or could not produce the
 * input, and then read back. The cases cover the size limit on both sides, failures in each part
 * of a frame, the JSON form of envelopes and several frames on one stream.
 */
#include "platform/agentlink/codec.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/agentlink/payloads.h"
#include "platform/stream/memory_stream.h"

namespace platform::agentlink {
namespace {

using stream::MemoryStream;

// The prefix shows up in the expected texts below, so changing it changes them.
const Codec kCodec("adapterhost");

// Applies no size limit and does not look at the body, so it can build frames that WriteFrame
// refuses.
std::string Frame(std::string_view body) { return Codec::Header(static_cast<uint32_t>(body.size())) + std::string(body); }

// A print.send whose encoded body is exactly size bytes.
Envelope EnvelopeOfSize(size_t size) {
  // Encodes once with an empty text to measure the fixed part, then pads the rest. Each 'A' adds
  // exactly one byte because it needs no escaping. size must not be below that fixed part, or the
  // unsigned subtraction wraps.
  Envelope e = Envelope::With("id-1", kTypePrintSend, PrintSendPayload{.payload_base64 = ""});
  size_t base = e.Encode()->size();
  e = Envelope::With("id-1", kTypePrintSend, PrintSendPayload{.payload_base64 = std::string(size - base, 'A')});
  return e;
}

TEST(CodecTest, FrameLimitsOnBothSides) {
  struct Case {
    size_t body;
    bool ok;
  };
  // The last accepted size, 4194304, and the first refused one, 4194305.
  for (Case c : {Case{kMaxFrameBytes, true}, Case{kMaxFrameBytes + 1, false}}) {
    SCOPED_TRACE(c.body);
    Envelope envelope = EnvelopeOfSize(c.body);
    // Guards the helper: if its arithmetic were off by a byte, the limit cases would test the
    // wrong sizes.
    ASSERT_EQ(envelope.Encode()->size(), c.body);
    MemoryStream out;
    auto written = kCodec.WriteFrame(out, envelope);
    EXPECT_EQ(written.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(written.error().Text(), "adapterhost: outgoing envelope too large: 4194305 bytes");
      EXPECT_EQ(out.writes(), 0);
    } else {
      EXPECT_EQ(out.writes(), 2);  // header, then body
      ASSERT_EQ(out.written().size(), c.body + 4);
      // The explicit length 4 is needed because the literal starts with a NUL, which would
      // otherwise end it at once. 4194304 is 0x00400000.
      EXPECT_EQ(out.written().substr(0, 4), std::string("\x00\x40\x00\x00", 4));
    }
    // The reader, given the same bytes (built by hand when the writer refused).
    MemoryStream in(c.ok ? out.written() : Frame(*envelope.Encode()), 65536);
    auto read = kCodec.ReadFrame(in);
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(read->type, kTypePrintSend);
      EXPECT_EQ(read->PayloadAs<PrintSendPayload>()->payload_base64.size(),
                envelope.PayloadAs<PrintSendPayload>()->payload_base64.size());
    } else {
      EXPECT_EQ(read.error().Text(), "adapterhost: incoming frame too large: 4194305 bytes");
      // Only the four header bytes were taken.
      EXPECT_EQ(in.unread(), c.body);  // the body stays in the stream
    }
  }
}

TEST(CodecTest, AnnouncedLengthIsCheckedBeforeTheBodyIsAllocatedOrRead) {
  // Only the header is there: a reader that allocated or read first would
  // fail on the missing body instead, or not at all for 4 GiB.
  MemoryStream in(std::string("\xff\xff\xff\xff", 4));
  auto read = kCodec.ReadFrame(in);
  ASSERT_FALSE(read);
  // The largest length a header can announce, which also shows that the bytes are combined as an
  // unsigned number.
  EXPECT_EQ(read.error().Text(), "adapterhost: incoming frame too large: 4294967295 bytes");
}

TEST(CodecTest, ReadFailuresCarryThePartsTexts) {
  struct Case {
    std::string name;
    std::string input;
    std::string text;
  };
  // Failures after the header carry the codec's prefix, while those within it keep the stream's
  // bare text. "short body" keeps 8 bytes: the header and 4 of the 7 body bytes. "too deep" is
  // well-formed JSON with 100 levels, so only the nesting bound of 64 refuses it.
  const Case cases[] = {
      {"length zero", Frame(""), "adapterhost: decode envelope: unexpected end of JSON input"},
      {"malformed JSON", Frame(R"({"v":1,"id":)"), "adapterhost: decode envelope: invalid JSON"},
      {"not an object", Frame(R"(["v",1])"), "adapterhost: decode envelope: not a JSON object"},
      {"wrong field type", Frame(R"({"v":"1"})"), "adapterhost: decode envelope: field v: not an integer"},
      {"fractional version", Frame(R"({"v":1.5})"), "adapterhost: decode envelope: field v: not an integer"},
      {"too deep", Frame(std::string(100, '[') + std::string(100, ']')),
       "adapterhost: decode envelope: nesting deeper than 64 levels"},
      {"short body", Frame(R"({"v":1})").substr(0, 8), "adapterhost: read frame body: unexpected EOF"},
      {"nothing", "", "EOF"},
      {"short header", std::string("\x00\x00", 2), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream in(c.input);
    auto read = kCodec.ReadFrame(in);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Text(), c.text);
  }
  // The header's failure is the stream's own error, kind kept.
  MemoryStream empty;
  // Compared by kind and not by text, so a caller can recognise the end of the stream.
  EXPECT_TRUE(kCodec.ReadFrame(empty).error().Is(stream::kEOF));
}

TEST(CodecTest, WriteFailuresNameTheFailingPart) {
  MemoryStream out;
  // A deadline already in the past makes the first write, the header, fail.
  ASSERT_TRUE(out.SetWriteDeadline(stream::Clock::now() - std::chrono::seconds(1)));
  auto written = kCodec.WriteFrame(out, Envelope::Bare("p", kTypePing));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "adapterhost: write frame header: i/o timeout");
  EXPECT_TRUE(written.error().Is(stream::kTimeout));

  Envelope broken = Envelope::Bare("x", kTypePrintSend);
  // Set directly, since With would produce valid JSON.
  broken.payload = "{not json";
  // The stream's deadline is still expired, so getting the encode error and not a timeout shows
  // that encoding comes before any write.
  written = kCodec.WriteFrame(out, broken);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "adapterhost: encode envelope: payload is not one JSON value");
}

TEST(CodecTest, EnvelopesKeepKeyOrderAndLeaveAnAbsentPayloadOut) {
  EXPECT_EQ(*Envelope::Bare("p-1", kTypePing).Encode(), R"({"v":1,"id":"p-1","type":"health.ping"})");
  EXPECT_EQ(*Envelope::With("r-1", kTypePrintResult, PrintResultPayload{.status = "sent"}).Encode(),
            R"({"v":1,"id":"r-1","type":"print.result","payload":{"status":"sent"}})");
  // Readers ignore keys they do not know, and absent keys stay empty.
  auto decoded = Envelope::Decode(R"({"type":"health.pong","extra":{"a":[1]},"id":"x"})");
  ASSERT_TRUE(decoded);
  // Zero and not kProtocolVersion: a message without a version must not look like a current one.
  EXPECT_EQ(decoded->v, 0);
  EXPECT_EQ(decoded->id, "x");
  EXPECT_EQ(decoded->type, "health.pong");
  EXPECT_FALSE(decoded->payload.has_value());
  // An absent payload gives the same error as an empty text.
  EXPECT_EQ(decoded->PayloadAs<PrintResultPayload>().error().Text(), "unexpected end of JSON input");
}

TEST(CodecTest, FramesSurviveShortReadsOneAfterAnother) {
  MemoryStream out;
  ASSERT_TRUE(kCodec.WriteFrame(out, Envelope::Bare("a", kTypePing)));
  ASSERT_TRUE(kCodec.WriteFrame(out, Envelope::With("b", kTypeError, ErrorPayload{"unknown", "b"})));
  MemoryStream in(out.written(), 1);
  auto first = kCodec.ReadFrame(in);
  // Each call uses a new reader, so the second frame decodes only if the first call took exactly
  // its own bytes. The third read then meets the end at a frame boundary.
  auto second = kCodec.ReadFrame(in);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "a");
  EXPECT_EQ(second->PayloadAs<ErrorPayload>()->in_reply_to, "b");
  EXPECT_TRUE(kCodec.ReadFrame(in).error().Is(stream::kEOF));
}

}  // namespace
}  // namespace platform::agentlink
