/*
 * Drives the framing functions against a Recorder and compares its headers, flush count and whole
 * body with exact expected values, once for a writer that can flush and once for one that cannot.
 */
#include "tarvos/internal/platform/http/sse.h"

#include <gtest/gtest.h>

namespace tarvos::platform::http {
namespace {

TEST(SSETest, FramesAreWrittenAndFlushedOneByOne) {
  Recorder w;
  ASSERT_TRUE(StartEventStream(w));
  EXPECT_FALSE(w.HeaderWritten());  // the status goes out with the first frame
  EXPECT_EQ(w.GetHeader("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.GetHeader("Cache-Control"), "no-cache");
  EXPECT_EQ(w.GetHeader("Connection"), "keep-alive");

  EXPECT_TRUE(SendEvent(w, "pos.snapshot.required", "42:snapshot", R"({"id":"42:snapshot","scope":"all"})"));
  EXPECT_EQ(w.Flushes(), 1);
  EXPECT_TRUE(SendComment(w, "heartbeat"));
  EXPECT_TRUE(SendEvent(w, "x", "1", "a\nb"));
  // Two events and one comment make three flushes; StartEventStream adds none.
  EXPECT_EQ(w.Flushes(), 3);
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(),
            "event: pos.snapshot.required\nid: 42:snapshot\ndata: {\"id\":\"42:snapshot\",\"scope\":\"all\"}\n\n"
            ": heartbeat\n\n"
            "event: x\nid: 1\ndata: a\ndata: b\n\n");
}

TEST(SSETest, AWriterThatCannotFlushRefusesToStart) {
  Recorder w(/*can_flush=*/false);
  EXPECT_FALSE(StartEventStream(w));
  // The refusal comes before the first SetHeader, so no stream header is left behind.
  EXPECT_EQ(w.GetHeader("Content-Type"), "");
  EXPECT_FALSE(SendComment(w, "heartbeat"));
}

}  // namespace
}  // namespace tarvos::platform::http
