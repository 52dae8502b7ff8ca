// The two event streams through the router over a real database: the first
// frame, what a write or a sync-state change sends, the heartbeat, and the
// end of a stream when its request's context ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/api/open_stream.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"

namespace tarvos::pos::api {
namespace {

using namespace std::chrono_literals;
using testing::ApiFixture;
using testing::OpenStream;
namespace http = ::tarvos::platform::http;
namespace shared = ::tarvos::pos::app::shared;
namespace sync = ::tarvos::pos::domain::sync;

// Runs the UI and system event endpoints through the router against a real repository and compares
// the raw text they send. The fixture's two writers change the event log or a sync state,
// OpenStream keeps the request running meanwhile, and the tests wait for expected text before they
// count frames. A test must see the first frame before it writes; otherwise the write could become
// part of the state the stream starts from. Frames are counted by their "event: " line, with the
// search resuming one character after each match.
size_t Count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class EventStreamTest : public ApiFixture {
 protected:
  // Writes through the outbox writer inside a transaction, which adds one row to the local event
  // log and so raises the stream's revision by one. A failed ASSERT in this helper returns from
  // the helper only; the calling test goes on, already marked as failed.
  void WriteEvent(const std::string& type, const std::string& aggregate_id) {
    shared::OutboxWrite write;
    write.meta.node_device_id = "node";
    write.aggregate_type = "Order";
    write.aggregate_id = aggregate_id;
    write.event_type = type;
    auto done = tx_->WithinTx(
        ctx_, [&](const ::platform::Context& c) { return shared::WriteOutbox(c, *repo_, *repo_, ids_, clock_, write); });
    ASSERT_TRUE(done) << done.error().Text();
  }

  // The id is built from the stream name, so a second call for the same stream updates its row
  // instead of adding one. The timestamps are fixed, which leaves the version as the value a test
  // varies to make the state look changed.
  void WriteSyncState(const std::string& stream, int64_t version) {
    sync::MasterDataSyncState s;
    s.id = "state-" + stream;
    s.node_device_id = "node";
    s.stream_name = stream;
    s.direction = "cloud_to_edge";
    s.sync_mode = "incremental";
    s.last_cloud_version = version;
    s.status = "applied";
    s.created_at = s.updated_at = "2026-12-15T10:00:00Z";
    auto done = repo_->UpsertMasterDataSyncState(ctx_, s);
    ASSERT_TRUE(done) << done.error().Text();
  }
};

TEST_F(EventStreamTest, UIStreamNeedsASessionAndAStreamingWriter) {
  // A node id alone does not open this stream. The refusal has to come before any stream header is
  // sent, so it can still be a normal JSON error with its own status.
  http::Recorder anonymous = Serve(Req("GET", "/api/v1/ui/events", "", {{"X-Node-Device-ID", "node"}}));
  EXPECT_EQ(anonymous.Code(), 401);
  EXPECT_EQ(Body(anonymous)["error"]["code"], "SESSION_REQUIRED");
  EXPECT_EQ(anonymous.GetHeader("Content-Type"), "application/json");

  std::string session = Login();
  http::Request r = Req("GET", "/api/v1/ui/events", "", Operator(session));
  // A writer that cannot flush would hold frames back indefinitely, so the route answers 400
  // instead of starting. Because it returns at once, the test can call Serve directly without
  // OpenStream.
  http::Recorder buffered(/*can_flush=*/false);
  router_->Serve(r, buffered);
  EXPECT_EQ(buffered.Code(), 400);
  EXPECT_EQ(Body(buffered)["error"]["code"], "VALIDATION_FAILED");
}

TEST_F(EventStreamTest, UIStreamAnnouncesWritesAndSyncStates) {
  std::string session = Login();  // one local event
  OpenStream stream(*router_, Req("GET", "/api/v1/ui/events", "", Operator(session)));
  // Revision 1 is the login's own event, the only row in the log so far.
  const std::string first =
      "event: pos.snapshot.required\nid: 1:snapshot\ndata: "
      "{\"id\":\"1:snapshot\",\"type\":\"pos.snapshot.required\",\"scope\":\"all\",\"revision\":1}\n\n";
  ASSERT_TRUE(stream.WaitFor(first)) << stream.w().Body();
  // Position 0 shows that nothing, not even a heartbeat, goes out before the snapshot request.
  EXPECT_EQ(stream.w().Body().find(first), 0u);
  EXPECT_EQ(stream.w().GetHeader("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream.w().GetHeader("Cache-Control"), "no-cache");

  WriteEvent("OrderCreated", "o1");
  // The list is newest first, so a limit of 1 yields the row just written; its id is the prefix of
  // the four frame ids below.
  auto newest = repo_->ListLocalEvents(ctx_, 1, "");
  ASSERT_TRUE(newest && newest->size() == 1u);
  const std::string row = (*newest)[0].id;
  std::string frames;
  // One order event fans out into four frames, one per scope and in this order. Joining them into
  // one string also proves that they arrive back to back. Revision 2 is the login plus this write.
  for (std::string scope : {"orders", "cash_session", "floor", "sync_status"}) {
    frames += "event: pos.snapshot.invalidate\nid: " + row + ":" + scope +
              "\ndata: {\"id\":\"" + row + ":" + scope + "\",\"type\":\"pos.snapshot.invalidate\",\"scope\":\"" +
              scope + "\",\"stream\":\"OrderCreated\",\"entity_id\":\"o1\",\"revision\":2}\n\n";
  }
  ASSERT_TRUE(stream.WaitFor(frames)) << stream.w().Body();

  // A sync state adds no local event, so the revision stays 2 and the ids read staff:2:scope.
  WriteSyncState("staff", 4);
  // sync_status is the last of the four staff scopes, so once it is there the three before it are
  // in the body too, and the order check below can rely on all of them.
  ASSERT_TRUE(stream.WaitFor("staff:2:sync_status")) << stream.w().Body();
  std::string body = stream.w().Body();
  size_t staff = body.find("id: staff:2:staff\n");
  size_t auth = body.find("id: staff:2:auth_session\n");
  size_t startup = body.find("id: staff:2:startup\n");
  EXPECT_TRUE(staff < auth && auth < startup && startup < body.find("id: staff:2:sync_status\n")) << body;
  // A master-data change concerns a whole stream, so its JSON has no entity_id.
  EXPECT_NE(body.find(R"({"id":"staff:2:staff","type":"pos.snapshot.invalidate","scope":"staff","stream":"staff","revision":2})"),
            std::string::npos)
      << body;
  // Nine frames: one snapshot, four for the order and four for staff.
  EXPECT_EQ(Count(body, "event: "), 9u) << body;

  EXPECT_TRUE(stream.Close()) << "the stream ends with its request's context";
  EXPECT_EQ(stream.w().Code(), 200);
  // Counted again after the close, to show that ending the stream adds no further event.
  EXPECT_EQ(Count(stream.w().Body(), "event: "), 9u);
}

TEST_F(EventStreamTest, SystemStreamAsksForStartupDataOnly) {
  // Unlike the UI stream, this one opens without a session.
  OpenStream stream(*router_, Req("GET", "/api/v1/system/events", "", {{"X-Node-Device-ID", "node"}}));
  // The part of the id before ":startup" is a time that the test cannot predict, so only the
  // suffix is matched.
  ASSERT_TRUE(stream.WaitFor(":startup\ndata: ")) << stream.w().Body();
  std::string body = stream.w().Body();
  EXPECT_TRUE(body.starts_with("event: pos.snapshot.required\nid: ")) << body;
  EXPECT_NE(body.find(R"(","type":"pos.snapshot.required","scope":"startup"})"), std::string::npos) << body;

  // A menu change is no start-up change; a staff change is.
  WriteSyncState("menu", 1);
  // The absence of a frame cannot be waited for, so the test lets polls pass and then checks that
  // the count is unchanged.
  std::this_thread::sleep_for(60ms);  // a dozen polls
  EXPECT_EQ(Count(stream.w().Body(), "event: "), 1u) << stream.w().Body();
  WriteSyncState("staff", 1);
  // The text spans the end of the first frame and the start of the second, so the first frame
  // alone cannot satisfy the wait.
  ASSERT_TRUE(stream.w().WaitForBody("scope\":\"startup\"}\n\nevent: pos.snapshot.required", 5s))
      << stream.w().Body();
  // Leaves time for a wrongly repeated event to show up before the final count.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Count(stream.w().Body(), "event: "), 2u) << "one event per change" << stream.w().Body();
  EXPECT_TRUE(stream.Close());

  http::Request r = Req("GET", "/api/v1/system/events");
  http::Recorder buffered(/*can_flush=*/false);
  router_->Serve(r, buffered);
  EXPECT_EQ(buffered.Code(), 400);
}

TEST_F(EventStreamTest, IdleStreamsSendHeartbeats) {
  // A second router with short timings of its own, so that two heartbeats arrive well within the
  // wait.
  auto router = NewRouter(*facade_, {std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
  OpenStream stream(*router, Req("GET", "/api/v1/system/events"));  // no node: the rows under ""
  // Two heartbeats in direct succession show that no event was sent between them.
  ASSERT_TRUE(stream.WaitFor(": heartbeat\n\n: heartbeat\n\n")) << stream.w().Body();
  // A heartbeat has no "event: " line, so the count sees only the opening frame.
  EXPECT_EQ(Count(stream.w().Body(), "event: "), 1u);
  EXPECT_TRUE(stream.Close());
}

}  // namespace
}  // namespace tarvos::pos::api
