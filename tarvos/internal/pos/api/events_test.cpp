// What the event streams send, computed without a stream: frames, scopes,
// master-data revisions and one UI poll's events.
#include "tarvos/internal/pos/api/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::api {
namespace {

namespace sync = ::tarvos::pos::domain::sync;
namespace domain = ::tarvos::pos::domain;
using Scopes = std::vector<std::string_view>;

// Checks the calculations behind the event streams without a server or database. A poll compares
// two observations, each a local event count and a master-data revision, and yields the events to
// send; those carry scopes looked up from the event type or stream name and are finally turned
// into SSE text. The helpers between the tests stand in for the store: they build sync states and
// a newest-first log, and wrap that log in the callback through which a poll reads its newest
// rows.
TEST(EventsTest, Frames) {
  InvalidationEvent full{"e1:orders", "pos.snapshot.invalidate", "orders", "OrderCreated", "o<1>", 43};
  EXPECT_EQ(SSEFrame(full),
            "event: pos.snapshot.invalidate\nid: e1:orders\ndata: "
            "{\"id\":\"e1:orders\",\"type\":\"pos.snapshot.invalidate\",\"scope\":\"orders\","
            "\"stream\":\"OrderCreated\",\"entity_id\":\"o\\u003c1\\u003e\",\"revision\":43}\n\n");
  EXPECT_EQ(SSEFrame(SnapshotEvent(42)),
            "event: pos.snapshot.required\nid: 42:snapshot\ndata: "
            "{\"id\":\"42:snapshot\",\"type\":\"pos.snapshot.required\",\"scope\":\"all\",\"revision\":42}\n\n");
  // Empty fields are left out of the JSON, not written as empty values: revision 0 disappears
  // here, just as stream and entity_id do for a snapshot.
  EXPECT_EQ(SnapshotEvent(0).ToJSON().dump(), R"({"id":"0:snapshot","type":"pos.snapshot.required","scope":"all"})")
      << "an empty log has no revision";
  // In SSE a line that starts with a colon is a comment, so clients keep the connection alive
  // without seeing an event.
  EXPECT_EQ(kHeartbeatFrame, ": heartbeat\n\n");
}

TEST(EventsTest, StartupIdsUseTheLocalOffset) {
  auto t = *::platform::clock::ParseRFC3339("2026-12-15T10:00:00.250Z");
  // The fraction loses its trailing zero, .250 becoming .25, and a zero offset is written as Z
  // instead of +00:00.
  EXPECT_EQ(FormatRFC3339WithOffset(t, std::chrono::seconds(0)), "2026-12-15T10:00:00.25Z");
  EXPECT_EQ(FormatRFC3339WithOffset(t, std::chrono::hours(3)), "2026-12-15T13:00:00.25+03:00");
  // 570 minutes are 9 hours 30, so 10:00 becomes 00:30 on the same day. A negative offset that is
  // not a whole number of hours checks that the sign and the minutes are both formatted correctly.
  EXPECT_EQ(FormatRFC3339WithOffset(t, -std::chrono::minutes(570)), "2026-12-15T00:30:00.25-09:30");
  InvalidationEvent startup = StartupEvent(t);
  // The time in front of the suffix depends on the zone of the machine that runs the test, so only
  // the suffix is compared.
  EXPECT_TRUE(startup.id.ends_with(":startup")) << startup.id;
  EXPECT_EQ(startup.type, "pos.snapshot.required");
  EXPECT_EQ(startup.scope, "startup");
  // Zero keeps the revision out of the JSON; a start-up event is identified by its time instead.
  EXPECT_EQ(startup.revision, 0);
}

// Types are matched by the words they contain, regardless of case, and the first rule that fits
// decides. TicketCodeChecked therefore counts as a check although it also contains "ticket", and
// KitchenTicketStatusChanged goes to the kitchen scopes, not to print. A type that fits no rule,
// such as ItemServed, still yields sync_status, so no event in the table goes unannounced.
TEST(EventsTest, LocalEventScopes) {
  struct Case {
    std::string type;
    Scopes want;
  } cases[] = {
      {"AuthSessionStarted", {"auth_session"}},
      {"ShiftOpened", {"cash_session"}},
      {"CashSessionOpened", {"cash_session", "sync_status"}},
      {"CashDrawerOpened", {"cash_session", "sync_status"}},
      {"OrderCreated", {"orders", "cash_session", "floor", "sync_status"}},
      {"PAYMENTCAPTURED", {"orders", "cash_session", "floor", "sync_status"}},
      {"TicketCodeChecked", {"orders", "cash_session", "floor", "sync_status"}},  // "check" comes first
      {"KitchenTicketStatusChanged", {"kitchen", "menu", "sync_status"}},
      {"StopListUpdated", {"kitchen", "menu", "sync_status"}},
      {"StockAdjusted", {"kitchen", "menu", "sync_status"}},
      {"TicketIssued", {"print", "sync_status"}},
      {"PrintJobFailed", {"print", "sync_status"}},
      {"ItemServed", {"sync_status"}},
      {"EdgeNodePaired", {"sync_status"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopesForLocalEvent(c.type), c.want) << c.type;
}

TEST(EventsTest, MasterStreamScopes) {
  // The scope "all" stands alone here, since it already covers the narrower ones.
  EXPECT_EQ(ScopesForMasterStream("restaurants"), Scopes{"all"});
  EXPECT_EQ(ScopesForMasterStream("staff"), (Scopes{"staff", "auth_session", "startup", "sync_status"}));
  EXPECT_EQ(ScopesForMasterStream("pricing_policy"), (Scopes{"menu", "sync_status"}));
  // Begins like "restaurants" but gets scopes of its own, so a prefix match would be wrong here.
  EXPECT_EQ(ScopesForMasterStream("restaurant_sections"), (Scopes{"print", "sales_points", "sync_status"}));
  EXPECT_EQ(ScopesForMasterStream("payment_methods"), (Scopes{"payment_methods", "cash_session", "sync_status"}));
  // An unlisted stream falls back to sync_status instead of yielding nothing.
  EXPECT_EQ(ScopesForMasterStream("currencies"), Scopes{"sync_status"});
  EXPECT_EQ(ScopesForMasterStream("Staff"), Scopes{"sync_status"}) << "names compare exactly";

  // One start-up stream in the list is enough; "menu" next to it neither triggers nor blocks the
  // result.
  for (std::string stream : {"restaurants", "devices", "staff", "sales_points"}) {
    EXPECT_TRUE(MasterStreamsRequireStartup({"menu", stream})) << stream;
  }
  EXPECT_FALSE(MasterStreamsRequireStartup({"menu", "floor", "currencies"}));
  EXPECT_FALSE(MasterStreamsRequireStartup({}));
}

// Leaves checkpoint_token and last_applied_at empty, so tests can fill them in when the signature
// should contain them.
sync::MasterDataSyncState State(std::string stream, int64_t version) {
  sync::MasterDataSyncState s;
  s.stream_name = std::move(stream);
  s.last_cloud_version = version;
  s.status = "applied";
  s.updated_at = "2026-12-15T10:00:00Z";
  return s;
}

TEST(EventsTest, MasterRevisionsAndChangedStreams) {
  sync::MasterDataSyncState full = State("menu", 7);
  full.checkpoint_token = "cp";
  full.last_applied_at = "2026-12-15T09:59:00Z";
  // The order is version, checkpoint token, last applied time, status and update time. A change in
  // one of them makes the stream count as changed, even if the version stays the same.
  EXPECT_EQ(MasterStateSignature(full), "7|cp|2026-12-15T09:59:00Z|applied|2026-12-15T10:00:00Z");
  // Empty parts keep their separators; without them a token and an applied time could be mistaken
  // for each other.
  EXPECT_EQ(MasterStateSignature(State("menu", 7)), "7|||applied|2026-12-15T10:00:00Z");

  // Together the two revisions cover the possible cases: a stream that goes, one that stays the
  // same, one whose status alone changes and one that appears.
  MasterRevision before = MasterRevisionOf({State("catalog", 1), State("menu", 7), State("staff", 3)});
  sync::MasterDataSyncState failed = State("staff", 3);
  failed.status = "failed";
  MasterRevision after = MasterRevisionOf({State("floor", 1), State("menu", 7), failed});
  // catalog vanished (not reported), floor is new, staff changed its status.
  EXPECT_EQ(ChangedStreams(before, after), (std::vector<std::string>{"floor", "staff"}));
  EXPECT_TRUE(ChangedStreams(after, after).empty());
}

// A log of n events, newest first as the store lists them.
std::vector<sync::LocalEvent> Log(int64_t n, const std::string& type = "OrderCreated") {
  std::vector<sync::LocalEvent> out;
  // Counts down so that index 0 is the newest event: Log(5) starts with e5 and ends with e1.
  for (int64_t i = n; i >= 1; --i) {
    sync::LocalEvent e;
    e.id = "e" + std::to_string(i);
    e.event_type = type;
    e.aggregate_id = "o" + std::to_string(i);
    out.push_back(e);
  }
  return out;
}

// Fakes the store's list call. The callback owns its copy of the log and returns at most n rows
// from the front, fewer if the log is shorter. Each requested n is appended to asked, which the
// caller must keep alive as long as the callback.
NewestLocalEvents From(std::vector<sync::LocalEvent> log, std::vector<int64_t>* asked = nullptr) {
  return [log = std::move(log), asked](int64_t n) -> ::platform::Result<std::vector<sync::LocalEvent>> {
    if (asked) asked->push_back(n);
    return std::vector<sync::LocalEvent>(log.begin(), log.begin() + std::min<int64_t>(n, log.size()));
  };
}

// An id contains both the source and the scope, so comparing ids checks content and order
// together.
std::vector<std::string> Ids(const std::vector<InvalidationEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

TEST(EventsTest, UIPollItemisesNewEventsOldestFirst) {
  std::vector<sync::LocalEvent> log = Log(5);
  log[0].event_type = "ShiftOpened";  // e5
  log[1].event_type = "ItemServed";   // e4
  std::vector<int64_t> asked;
  // The count goes from 2 to 5, so the poll must ask for exactly the 3 newest rows. They arrive as
  // e5, e4, e3 and have to be reversed before sending.
  auto events = UITickEvents({2, {}}, {5, {}}, From(log, &asked));
  ASSERT_TRUE(events);
  EXPECT_EQ(asked, std::vector<int64_t>{3});
  EXPECT_EQ(Ids(*events), (std::vector<std::string>{"e3:orders", "e3:cash_session", "e3:floor", "e3:sync_status",
                                                    "e4:sync_status", "e5:cash_session"}));
  EXPECT_EQ((*events)[0].type, "pos.snapshot.invalidate");
  EXPECT_EQ((*events)[0].stream, "OrderCreated");
  EXPECT_EQ((*events)[0].entity_id, "o3");
  // The revision is the count at the end of the poll, so even the frames for e3 carry 5.
  for (const auto& e : *events) EXPECT_EQ(e.revision, 5) << e.id;
}

TEST(EventsTest, UIPollReplacesBigStepsBySnapshots) {
  // The limit applies to the step, not to the count itself: 0 to 100 is still itemised, while 0 to
  // 101 and 7 to 108 are both steps of 101 and become a snapshot. A count that falls, 50 to 49,
  // has no list of new rows and is handled the same way.
  struct Case {
    int64_t before, after;
    size_t itemised;  // 0: one snapshot instead
  } cases[] = {{0, 100, 100}, {0, 101, 0}, {7, 108, 0}, {50, 49, 0}};
  for (const auto& c : cases) {
    std::vector<int64_t> asked;
    // The staff version changes in every case, to show that a snapshot also takes the place of the
    // master-data events.
    MasterRevision master = MasterRevisionOf({State("staff", 1)});
    MasterRevision changed = MasterRevisionOf({State("staff", 2)});
    // ItemServed has a single scope, so the number of local events sent equals the number of rows
    // read.
    auto events = UITickEvents({c.before, master}, {c.after, changed}, From(Log(200, "ItemServed"), &asked));
    ASSERT_TRUE(events);
    if (c.itemised == 0) {
      ASSERT_EQ(events->size(), 1u) << c.after << ": no master invalidations either";
      EXPECT_EQ((*events)[0].id, std::to_string(c.after) + ":snapshot");
      EXPECT_EQ((*events)[0].revision, c.after);
      // The decision for a snapshot needs only the two counts, so the log must not be read at all.
      EXPECT_TRUE(asked.empty());
    } else {
      // In the one itemised case this makes 100 + 4 = 104 events.
      EXPECT_EQ(events->size(), c.itemised + 4) << "one scope each, then the four of staff";
    }
  }
}

TEST(EventsTest, UIPollMasterChangesAndFailures) {
  MasterRevision before = MasterRevisionOf({State("menu", 1), State("staff", 1)});
  MasterRevision after = MasterRevisionOf({State("menu", 2), State("staff", 1)});
  // The count stays at 9, so there are no new rows and an empty log is enough; the events come
  // from the menu version alone.
  auto menu = UITickEvents({9, before}, {9, after}, From({}));
  ASSERT_TRUE(menu);
  // Master ids are built as stream, revision, scope. The revision is the local event count, not
  // the stream's cloud version, which is 2 here.
  EXPECT_EQ(Ids(*menu), (std::vector<std::string>{"menu:9:menu", "menu:9:sync_status"}));
  EXPECT_EQ((*menu)[0].stream, "menu");
  EXPECT_EQ((*menu)[0].entity_id, "");

  auto same = UITickEvents({9, before}, {9, before}, From({}));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());

  // The step from 9 to 10 makes the poll read the log. Its failure must fail the whole poll,
  // including the menu change that was already known; sending half would leave the retry to repeat
  // it.
  NewestLocalEvents failing = [](int64_t) -> ::platform::Result<std::vector<sync::LocalEvent>> {
    return std::unexpected(::platform::Error("database is locked"));
  };
  EXPECT_FALSE(UITickEvents({9, before}, {10, after}, failing)) << "nothing is sent; the next poll retries";
}

}  // namespace
}  // namespace tarvos::pos::api
