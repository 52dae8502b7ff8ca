// Outbox store against a migrated database: appends with their sequence
// numbers, reads and counters, and the queue operations of the sync sender
// (the claim barrier, leases, sent, failure and suspension marks).
#include "tarvos/internal/pos/infra/sqlite/outbox_store.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
using domain::sync::OutboxMessage;

// Drives the store through its public methods against a real SQLite schema and reads the rows back
// to check what was stored. Most tests follow one path: Msg builds a valid row, the test bends a
// few fields, Append inserts it, a queue operation runs with one of the fixed times below, and Get
// shows the result. Because the times are arguments, no test sleeps or depends on the clock. The
// three constants lie five minutes apart, so a lease or retry time can be placed before, at or
// after the present moment. Table tests that reuse ids empty the queue between cases.
constexpr std::string_view kEarlier = "2025-03-01T09:55:00Z";
constexpr std::string_view kNow = "2025-03-01T10:00:00Z";
constexpr std::string_view kLater = "2025-03-01T10:05:00Z";

// Wraps the parsed time in an optional so that it compares directly with the nullable time fields.
// An unset field then simply compares unequal, and no test has to dereference it first.
std::optional<TimePoint> At(std::string_view text) { return ParseDBTime(text); }

class OutboxStoreTest : public testing::StoreFixture {
 protected:
  // The base SetUp has to run first, because db_ is dereferenced on the next line. Each test gets
  // its own fixture object and so its own store.
  void SetUp() override {
    StoreFixture::SetUp();
    store_ = std::make_unique<OutboxStore>(*db_);
  }

  // Builds a complete row that needs no further fields to be accepted. The sequence number is left
  // at its default, which makes the store assign one. The id also forms the command id and the
  // payload, so Msg("a") carries cmd-a. It is pasted into the JSON without escaping, so ids here
  // must not contain quotes or backslashes.
  static OutboxMessage Msg(const std::string& id, std::string status = "pending") {
    OutboxMessage m;
    m.id = id;
    m.command_id = "cmd-" + id;
    m.origin = "edge_device";
    m.device_id = "node-1";
    m.node_device_id = "node-1";
    m.aggregate_type = "Order";
    m.aggregate_id = "order-1";
    m.command_type = "OrderCreated";
    m.sync_direction = "edge_to_cloud";
    m.payload_json = R"({"event_id":")" + id + R"("})";
    m.status = std::move(status);
    m.created_at = ParseDBTime("2025-03-01T09:00:00Z");
    // Both times are 09:00, earlier than the three constants, so an operation that stamps
    // updated_at with one of them leaves a visible change.
    m.updated_at = m.created_at;
    return m;
  }

  // Returns void because ASSERT_TRUE leaves the function with a bare return. A failed append
  // therefore ends this helper and is recorded, but the calling test carries on.
  void Append(const OutboxMessage& m) {
    auto done = store_->CreateOutboxMessage(ctx_, m);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Uses EXPECT because a function with a result cannot use ASSERT. On a failed read it returns a
  // default message, so the caller's comparisons fail one by one and nothing dereferences a
  // missing value.
  OutboxMessage Get(const std::string& id) {
    auto got = store_->GetOutboxByID(ctx_, id);
    EXPECT_TRUE(got) << id << ": " << got.error().Text();
    return got.value_or(OutboxMessage{});
  }

  // Keeps the order of the rows, so comparing the result checks which rows came back and how they
  // were sorted in one step.
  static std::vector<int64_t> Sequences(const std::vector<OutboxMessage>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.sequence_no);
    return out;
  }

  std::unique_ptr<OutboxStore> store_;
};

TEST_F(OutboxStoreTest, AppendTakesTheNextSequenceNumber) {
  Append(Msg("a"));
  Append(Msg("b"));
  OutboxMessage explicit_no = Msg("c");
  // A given number is kept even when it leaves a gap. The next append continues from the highest
  // one, so d gets 11 and not 3.
  explicit_no.sequence_no = 10;
  Append(explicit_no);
  Append(Msg("d"));
  EXPECT_EQ(Get("a").sequence_no, 1);
  EXPECT_EQ(Get("b").sequence_no, 2);
  EXPECT_EQ(Get("c").sequence_no, 10);
  EXPECT_EQ(Get("d").sequence_no, 11);
}

TEST_F(OutboxStoreTest, AppendRoundTripsEveryField) {
  OutboxMessage m = Msg("full", "processing");
  m.sequence_no = 7;
  m.restaurant_id = "rest-1";
  m.node_device_id = "node-2";
  m.client_device_id = "";
  m.actor_employee_id = "emp-1";
  m.session_id = "sess-1";
  m.attempts = 3;
  // The fractions differ in length, from two digits here to nine in sent_at, to show that times
  // keep their precision down to the nanosecond on the way through text.
  m.next_retry_at = At("2025-03-01T10:00:00.25Z");
  m.locked_at = At("2025-03-01T09:59:00Z");
  m.locked_by = "worker-1";
  m.sent_at = At("2025-03-01T09:58:00.123456789Z");
  m.last_error = "timeout";
  m.updated_at = ParseDBTime("2025-03-01T09:00:01.5Z");
  Append(m);
  OutboxMessage got = Get("full");
  EXPECT_EQ(got.ToJSON(), m.ToJSON());
  ASSERT_TRUE(got.client_device_id.has_value());  // a present empty text stays present

  // The counterpart of the full row: optional fields that were not set must come back unset, not
  // as present but empty values.
  Append(Msg("bare"));
  OutboxMessage bare = Get("bare");
  EXPECT_FALSE(bare.restaurant_id || bare.client_device_id || bare.actor_employee_id || bare.session_id ||
               bare.next_retry_at || bare.locked_at || bare.locked_by || bare.sent_at || bare.last_error);
}

TEST_F(OutboxStoreTest, AppendFillsBlankNodeDeviceAndDirection) {
  // The first five columns are inputs and the last two the expected outcome. A blank node device
  // is replaced by device_id, here node-1, and whitespace counts as blank. The direction depends
  // on more than the origin: from edge_device, an OrderCreated goes edge_to_cloud while an
  // OrderCancelled stays local_only.
  struct Case {
    std::string node_device_id, direction, origin, aggregate, type;
    std::string want_node, want_direction;
  } cases[] = {
      {"", "", "edge_device", "Order", "OrderCreated", "node-1", "edge_to_cloud"},
      {"  ", " ", "edge_device", "Order", "OrderCancelled", "node-1", "local_only"},
      {"node-9", "", "cloud_sync", "Order", "OrderCreated", "node-9", "cloud_to_edge"},
      {"", "", "system_seed", "Restaurant", "RestaurantSeeded", "node-1", "cloud_to_edge"},
      // A given direction is kept even where the rule would decide otherwise.
      {"node-9", "local_only", "edge_device", "Order", "OrderCreated", "node-9", "local_only"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own id, so all five rows can share one table without a
    // duplicate error.
    OutboxMessage m = Msg("m" + std::to_string(n++));
    m.node_device_id = c.node_device_id;
    m.sync_direction = c.direction;
    m.origin = c.origin;
    m.aggregate_type = c.aggregate;
    m.command_type = c.type;
    Append(m);
    OutboxMessage got = Get(m.id);
    EXPECT_EQ(got.node_device_id, c.want_node) << c.type;
    EXPECT_EQ(got.sync_direction, c.want_direction) << c.type;
    // Filling the node device must leave device_id as it was, also where the two differ, as with
    // node-9.
    EXPECT_EQ(got.device_id, "node-1");
  }
}

TEST_F(OutboxStoreTest, AppendErrorsAndTransactions) {
  Append(Msg("a"));
  // The clash is on the id. A repeated command id alone is accepted, as SingleRowReads shows by
  // storing two rows under one.
  auto dup = store_->CreateOutboxMessage(ctx_, Msg("a"));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(domain::ErrDuplicateResource)) << dup.error().Text();

  // The store has to join the transaction carried by the context it is given. The read of b inside
  // the callback succeeds before the commit, and the failing return then undoes the insert.
  auto rolled_back = tx_->WithinTx(ctx_, [&](const Context& tx) -> Status {
    if (auto st = store_->CreateOutboxMessage(tx, Msg("b")); !st) return st;
    if (auto got = store_->GetOutboxByID(tx, "b"); !got) return ::platform::Fail(got.error());
    return ::platform::Fail("command failed");
  });
  ASSERT_FALSE(rolled_back);
  EXPECT_EQ(rolled_back.error().Text(), "command failed");
  auto all = store_->ListOutbox(ctx_, 0);
  ASSERT_TRUE(all);
  // Only row a with sequence 1 is left, so the insert of b did not escape the rollback.
  EXPECT_EQ(Sequences(*all), (std::vector<int64_t>{1}));
}

TEST_F(OutboxStoreTest, SingleRowReads) {
  OutboxMessage later = Msg("later");
  later.command_id = "cmd-shared";
  later.sequence_no = 5;
  OutboxMessage earlier = Msg("earlier");
  earlier.command_id = "cmd-shared";
  earlier.sequence_no = 3;
  // The row with the higher sequence number goes in first, so a lookup that followed insert order
  // would return the wrong one. The lowest sequence number wins among rows sharing a command id.
  Append(later);
  Append(earlier);
  auto by_command = store_->GetOutboxByCommandID(ctx_, "cmd-shared");
  ASSERT_TRUE(by_command);
  EXPECT_EQ(by_command->id, "earlier");

  for (auto got : {store_->GetOutboxByID(ctx_, "missing"), store_->GetOutboxByCommandID(ctx_, "missing")}) {
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(domain::ErrNotFound));
    EXPECT_EQ(got.error().Text(), "not found");
  }

  // Written as raw SQL because CreateOutboxMessage takes parsed times and could not store such
  // text. A time that cannot be parsed must read as kZeroTime without failing the whole row, and a
  // nullable one such as locked_at stays present.
  Exec("INSERT INTO pos_sync_outbox (id, command_id, sequence_no, origin, device_id, node_device_id, "
       "aggregate_type, aggregate_id, command_type, sync_direction, payload_json, status, attempts, locked_at, "
       "created_at, updated_at) VALUES ('odd', 'c', 9, 'edge_device', 'd', 'd', 'Order', 'o', 'OrderCreated', "
       "'edge_to_cloud', '{}', 'pending', 0, 'soon', 'yesterday', '')");
  OutboxMessage odd = Get("odd");
  EXPECT_EQ(odd.created_at, kZeroTime);
  EXPECT_EQ(odd.updated_at, kZeroTime);
  EXPECT_EQ(odd.locked_at, kZeroTime);
}

TEST_F(OutboxStoreTest, ListsOrderFilterAndClampTheLimit) {
  ASSERT_TRUE(tx_->WithinTx(ctx_, [&](const Context& tx) -> Status {
    // 520 rows exceed the largest accepted limit, so a limit of 501 passed through unchanged would
    // show as 501 rows. Running them in one transaction makes SQLite commit once and not 520
    // times.
    for (int i = 0; i < 520; ++i) {
      OutboxMessage m = Msg("m" + std::to_string(i));
      if (i % 2 == 1) m.command_type = "StopListUpdated";
      if (auto st = store_->CreateOutboxMessage(tx, m); !st) return st;
    }
    return {};
  }));
  // A limit outside 1 to 500 falls back to the default of 100. It is not cut to the nearest bound:
  // 501 yields 100 rows, while 500 is still honoured.
  struct Case {
    int limit;
    size_t want;
  } cases[] = {{0, 100}, {-1, 100}, {501, 100}, {500, 500}, {1, 1}, {37, 37}};
  for (const auto& c : cases) {
    auto all = store_->ListOutbox(ctx_, c.limit);
    ASSERT_TRUE(all) << all.error().Text();
    EXPECT_EQ(all->size(), c.want) << c.limit;
    EXPECT_EQ(all->front().sequence_no, 1) << c.limit;
    EXPECT_TRUE(std::ranges::is_sorted(Sequences(*all))) << c.limit;
  }

  auto stop_lists = store_->ListOutboxByCommandType(ctx_, "StopListUpdated", 3);
  ASSERT_TRUE(stop_lists);
  // This list runs newest first, unlike ListOutbox, which starts at sequence 1. Odd values of i
  // carry the type and i = 519 has sequence 520, so the top three are 520, 518 and 516.
  EXPECT_EQ(Sequences(*stop_lists), (std::vector<int64_t>{520, 518, 516}));
  auto clamped = store_->ListOutboxByCommandType(ctx_, "StopListUpdated", 501);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->size(), 100u);
  auto none = store_->ListOutboxByCommandType(ctx_, "Unknown", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(OutboxStoreTest, SyncStatusCountsOnlyEdgeToCloudRows) {
  auto empty = store_->GetSyncStatus(ctx_);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(empty->ToJSON(), domain::sync::SyncStatus{}.ToJSON());
  // With nothing pending the oldest sequence number is absent, which a caller can tell apart from
  // a real number.
  EXPECT_FALSE(empty->oldest_pending_sequence_no);

  struct Row {
    std::string status, direction;
  } rows[] = {
      {"pending", "local_only"},      // 1: no counter sees it
      {"suspended", "edge_to_cloud"},  // 2
      {"pending", "edge_to_cloud"},    // 3: the oldest counted pending row
      {"processing", "edge_to_cloud"}, {"sent", "edge_to_cloud"},    {"sent", "edge_to_cloud"},
      {"failed", "edge_to_cloud"},     {"failed", "cloud_to_edge"},  {"pending", "edge_to_cloud"},
      {"archived", "edge_to_cloud"},   // only total
  };
  int n = 0;
  for (const auto& r : rows) {
    OutboxMessage m = Msg("m" + std::to_string(n++), r.status);
    m.sync_direction = r.direction;
    Append(m);
  }
  // The cloud version is the highest among applied streams coming from the cloud. Of 7 and 12 it
  // takes 12; 99 is passed over because its stream failed, and 50 because it runs edge_to_cloud.
  Exec("INSERT INTO cloud_master_sync_state (id, node_device_id, stream_name, direction, sync_mode, "
       "last_cloud_version, status, created_at, updated_at) VALUES "
       "('s1', 'node-1', 'menu', 'cloud_to_edge', 'incremental', 7, 'applied', 't', 't'), "
       "('s2', 'node-1', 'staff', 'cloud_to_edge', 'incremental', 12, 'applied', 't', 't'), "
       "('s3', 'node-1', 'floor', 'cloud_to_edge', 'incremental', 99, 'failed', 't', 't'), "
       "('s4', 'node-1', 'catalog', 'edge_to_cloud', 'incremental', 50, 'applied', 't', 't')");

  auto got = store_->GetSyncStatus(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  // Ten rows less the local_only one and the cloud_to_edge one make 8. The five status counters
  // add up to 7, and the archived row accounts for the difference.
  EXPECT_EQ(got->total, 8);
  EXPECT_EQ(got->pending, 2);
  EXPECT_EQ(got->processing, 1);
  EXPECT_EQ(got->sent, 2);
  EXPECT_EQ(got->failed, 1);
  EXPECT_EQ(got->suspended, 1);
  EXPECT_EQ(got->oldest_pending_sequence_no, 3);
  EXPECT_EQ(got->last_cloud_version, 12);

  // The counts follow a row through its statuses.
  ASSERT_TRUE(store_->MarkOutboxSent(ctx_, "m2", "2025-03-01T09:00:00Z"));
  // Row m2 has sequence 3, the oldest pending one. Once it is sent, pending drops from 2 to 1,
  // sent rises to 3 and the oldest pending row becomes number 9.
  got = store_->GetSyncStatus(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->total, 8);
  EXPECT_EQ(got->pending, 1);
  EXPECT_EQ(got->sent, 3);
  EXPECT_EQ(got->oldest_pending_sequence_no, 9);
  // The bound of 100 is far above this ten-row queue, so it cuts nothing off. The answer is 1
  // although two rows are pending, because the local_only row is left out here as well.
  auto bounded = store_->CountPendingOutbox(ctx_, 100);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(*bounded, 1);
}

// Which rows of a queue a claim takes: the barrier is the first row in
// flight, failed, or pending with a retry time still to come, of any direction.
TEST_F(OutboxStoreTest, ClaimTakesDueRowsBelowTheBarrier) {
  struct Row {
    // The defaults let an empty pair of braces in the table stand for a pending edge_to_cloud row
    // without a retry time, so each case spells out only what differs.
    Row(std::string s = "pending", std::optional<std::string_view> retry = std::nullopt,
        std::string dir = "edge_to_cloud")
        : status(std::move(s)), next_retry_at(retry), direction(std::move(dir)) {}
    std::string status;
    std::optional<std::string_view> next_retry_at;
    std::string direction;
  };
  // Take the waiting row far behind: number 3 is due at 10:05 and the claim runs at 10:00, so rows
  // 1 and 2 are taken and row 4 stays although it is due itself. Sent, suspended and unknown
  // statuses are stepped over and do not stop the claim.
  struct Case {
    std::string name;
    std::vector<Row> rows;  // sequence numbers 1, 2, ...
    int limit;
    std::vector<int64_t> want;
  } cases[] = {
      {"empty queue", {}, 10, {}},
      {"all due, limit 2", {{}, {}, {}}, 2, {1, 2}},
      {"limit 0 means 100", {{}, {}, {}}, 0, {1, 2, 3}},
      {"first waits for its retry", {{"pending", kLater}, {}, {}}, 10, {}},
      {"first's retry has come", {{"pending", kEarlier}, {}, {}}, 10, {1, 2, 3}},
      {"retry time equal to now is due", {{}, {"pending", kNow}, {}}, 10, {1, 2, 3}},
      {"first suspended", {{"suspended"}, {}, {}}, 10, {2, 3}},
      {"first sent", {{"sent"}, {}, {}}, 10, {2, 3}},
      {"first failed", {{"failed"}, {}, {}}, 10, {}},
      {"third failed", {{}, {}, {"failed"}, {}}, 10, {1, 2}},
      {"second in flight", {{}, {"processing"}, {}}, 10, {1}},
      {"a waiting row far behind", {{}, {}, {"pending", kLater}, {}}, 10, {1, 2}},
      {"a local row in flight", {{"processing", std::nullopt, "local_only"}, {}, {}}, 10, {}},
      {"a cloud row waiting", {{}, {"pending", kLater, "cloud_to_edge"}, {}}, 10, {1}},
      {"local rows are claimed too", {{"pending", std::nullopt, "local_only"}, {}}, 10, {1, 2}},
      {"unknown status holds nothing", {{"archived"}, {}}, 10, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM pos_sync_outbox");
    for (size_t i = 0; i < c.rows.size(); ++i) {
      OutboxMessage m = Msg("r" + std::to_string(i + 1), c.rows[i].status);
      // Numbers are set explicitly so that they match the positions in want for every case,
      // whatever ran before it.
      m.sequence_no = static_cast<int64_t>(i + 1);
      m.sync_direction = c.rows[i].direction;
      // Values other than the defaults, so the checks below can show that a claim neither counts
      // as an attempt nor wipes the last error.
      m.attempts = 2;
      m.last_error = "earlier failure";
      if (c.rows[i].next_retry_at) m.next_retry_at = At(*c.rows[i].next_retry_at);
      Append(m);
    }
    auto claimed = store_->ClaimPendingOutbox(ctx_, c.limit, "worker-1", kNow);
    ASSERT_TRUE(claimed) << claimed.error().Text();
    EXPECT_EQ(Sequences(*claimed), c.want);
    for (const auto& m : *claimed) {
      EXPECT_EQ(m.status, "processing");
      EXPECT_EQ(m.locked_by, "worker-1");
      EXPECT_EQ(m.locked_at, At(kNow));
      EXPECT_EQ(m.updated_at, At(kNow));
      EXPECT_EQ(m.attempts, 2);
      EXPECT_EQ(m.last_error, "earlier failure");
      EXPECT_EQ(Get(m.id).ToJSON(), m.ToJSON());  // what came back is what is stored
    }
    // Rows not taken keep their state.
    for (size_t i = 0; i < c.rows.size(); ++i) {
      // want holds sequence numbers, which start at 1, while i starts at 0, hence the shift by
      // one.
      if (std::ranges::find(c.want, static_cast<int64_t>(i + 1)) != c.want.end()) continue;
      OutboxMessage row = Get("r" + std::to_string(i + 1));
      EXPECT_EQ(row.status, c.rows[i].status);
      // An unset locked_by compares unequal to the name, so a row without a lease passes too.
      EXPECT_NE(row.locked_by, "worker-1");
    }
  }
}

TEST_F(OutboxStoreTest, ClaimReturnsRowsInSequenceOrder) {
  // Neither the ids nor the insert order follow the sequence.
  struct Row {
    std::string id;
    int64_t sequence_no;
  } rows[] = {{"b", 4}, {"d", 1}, {"a", 3}, {"c", 2}, {"e", 5}};
  for (const auto& r : rows) {
    OutboxMessage m = Msg(r.id);
    m.sequence_no = r.sequence_no;
    Append(m);
  }
  // One less than the number of rows, so the limit must also cut by sequence: d, c, a and b are
  // taken in that order and e with number 5 stays behind.
  auto claimed = store_->ClaimPendingOutbox(ctx_, 4, "worker-1", kNow);
  ASSERT_TRUE(claimed) << claimed.error().Text();
  EXPECT_EQ(Sequences(*claimed), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(OutboxStoreTest, NothingMoreIsClaimedWhileRowsAreInFlight) {
  for (const char* id : {"a", "b", "c"}) Append(Msg(id));
  auto first = store_->ClaimPendingOutbox(ctx_, 2, "worker-1", kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(Sequences(*first), (std::vector<int64_t>{1, 2}));
  // Row 3 is due and unclaimed, yet worker-2 gets nothing: the two leased rows in front of it hold
  // it back whoever asks. An empty result is a success, not an error.
  auto second = store_->ClaimPendingOutbox(ctx_, 2, "worker-2", kNow);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());

  ASSERT_TRUE(store_->MarkOutboxSent(ctx_, "a", kNow));
  ASSERT_TRUE(store_->MarkOutboxSent(ctx_, "b", kNow));
  // Both leases have been settled, so row 3 is free. The claim runs inside a transaction this
  // time, and its lease must still be there after the commit.
  auto third = tx_->WithinTx(ctx_, [&](const Context& tx) -> Status {
    auto claimed = store_->ClaimPendingOutbox(tx, 2, "worker-2", kLater);
    if (!claimed) return ::platform::Fail(claimed.error());
    EXPECT_EQ(Sequences(*claimed), (std::vector<int64_t>{3}));
    return {};
  });
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(Get("c").locked_by, "worker-2");
}

// Two workers start their claims together on the one handle, many times
// over: each claim must see the other's lease, so no row is taken twice.
TEST_F(OutboxStoreTest, ConcurrentWorkersNeverShareARow) {
  for (int i = 0; i < 10; ++i) Append(Msg("m" + std::to_string(i)));
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // Undoes the leases of the previous trial directly in the table, which keeps the ten rows and
    // their sequence numbers.
    Exec("UPDATE pos_sync_outbox SET status = 'pending', locked_at = NULL, locked_by = NULL");
    // Neither thread passes the latch until both have arrived, which makes their claims overlap as
    // closely as possible.
    std::latch start(2);
    std::vector<OutboxMessage> taken[2];
    auto work = [&](int worker) {
      start.arrive_and_wait();
      auto claimed = store_->ClaimPendingOutbox(ctx_, 10, "worker-" + std::to_string(worker), kNow);
      // Each thread writes to its own slot, so the array needs no lock. It is read after both
      // joins.
      if (claimed) taken[worker] = std::move(*claimed);
      EXPECT_TRUE(claimed) << claimed.error().Text();
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    // One claim takes the whole queue; the other finds it held back.
    EXPECT_EQ(taken[0].size() + taken[1].size(), 10u);
    EXPECT_TRUE(taken[0].empty() || taken[1].empty());
    // Stops at the first failing trial, so one fault does not repeat its messages up to 300 times.
    if (HasFailure()) break;
  }
}

TEST_F(OutboxStoreTest, ReleaseFreesOnlyTheNamedWorkersLeases) {
  struct Lease {
    std::string id, worker;
  } leases[] = {{"a", "worker-1"}, {"b", "worker-1"}, {"c", "worker-2"}};
  for (const auto& lease : leases) {
    OutboxMessage m = Msg(lease.id, "processing");
    m.locked_by = lease.worker;
    m.locked_at = At(kEarlier);
    // Giving a lease back is not a failed delivery, so the attempts and the retry time set here
    // must survive the release.
    m.attempts = 4;
    m.next_retry_at = At(kEarlier);
    Append(m);
  }
  OutboxMessage sent = Msg("d", "sent");
  sent.locked_by = "worker-1";  // a stale lock on a sent row is not a lease
  Append(sent);

  auto none = store_->ReleaseProcessingOutbox(ctx_, "worker-9", kNow);
  ASSERT_TRUE(none);
  // An unknown worker is reported as zero rows, not as an error.
  EXPECT_EQ(*none, 0);
  auto released = store_->ReleaseProcessingOutbox(ctx_, "worker-1", kNow);
  ASSERT_TRUE(released);
  EXPECT_EQ(*released, 2);
  for (const char* id : {"a", "b"}) {
    OutboxMessage m = Get(id);
    EXPECT_EQ(m.status, "pending");
    EXPECT_FALSE(m.locked_by || m.locked_at);
    EXPECT_EQ(m.attempts, 4);
    EXPECT_EQ(m.next_retry_at, At(kEarlier));
    EXPECT_EQ(m.updated_at, At(kNow));
  }
  // The other worker keeps its lease, and the sent row is untouched although it carries the
  // released worker's name.
  EXPECT_EQ(Get("c").status, "processing");
  EXPECT_EQ(Get("d").status, "sent");
}

TEST_F(OutboxStoreTest, ReclaimFreesLeasesAtOrBeforeTheCutoff) {
  struct Row {
    std::string id, status;
    std::optional<std::string_view> locked_at;
    bool reclaimed;
  } rows[] = {
      {"old", "processing", kEarlier, true},
      {"at-cutoff", "processing", kNow, true},
      {"fresh", "processing", kLater, false},
      {"no-lease-time", "processing", std::nullopt, false},
      {"sent", "sent", kEarlier, false},
  };
  for (const auto& r : rows) {
    OutboxMessage m = Msg(r.id, r.status);
    m.locked_by = "worker-" + r.id;
    if (r.locked_at) m.locked_at = At(*r.locked_at);
    Append(m);
  }
  // The cutoff and the write time differ on purpose. Leases from 09:55 and 10:00 are at or before
  // the cutoff of 10:00 and are freed, and the one from 10:05 stays; with the two arguments
  // swapped it would be freed as well.
  auto reclaimed = store_->ReclaimStaleProcessingOutbox(ctx_, kNow, kLater);
  ASSERT_TRUE(reclaimed);
  EXPECT_EQ(*reclaimed, 2);
  for (const auto& r : rows) {
    OutboxMessage m = Get(r.id);
    EXPECT_EQ(m.status, r.reclaimed ? "pending" : r.status) << r.id;
    EXPECT_EQ(m.locked_by.has_value(), !r.reclaimed) << r.id;
    if (r.reclaimed) {
      EXPECT_EQ(m.updated_at, At(kLater)) << r.id;
    }
  }
}

TEST_F(OutboxStoreTest, MarkSentClearsTheLease) {
  OutboxMessage m = Msg("a", "processing");
  m.locked_by = "worker-1";
  m.locked_at = At(kEarlier);
  m.next_retry_at = At(kEarlier);
  m.attempts = 2;
  m.last_error = "timeout";
  Append(m);
  ASSERT_TRUE(store_->MarkOutboxSent(ctx_, "a", "2025-03-01T10:00:00.5Z"));
  OutboxMessage got = Get("a");
  EXPECT_EQ(got.status, "sent");
  EXPECT_FALSE(got.locked_by || got.locked_at || got.next_retry_at);
  EXPECT_EQ(got.sent_at, At("2025-03-01T10:00:00.5Z"));
  EXPECT_EQ(got.updated_at, At("2025-03-01T10:00:00.5Z"));
  // The attempts and the last error stay as a record of how delivery went, while the lease and
  // retry time are cleared.
  EXPECT_EQ(got.attempts, 2);
  EXPECT_EQ(got.last_error, "timeout");
}

TEST_F(OutboxStoreTest, RetryableFailureSuspendsPastTheMaximum) {
  // The failure is counted first and then compared with the maximum of 20. From 19 it becomes 20,
  // which is still allowed, and from 20 it becomes 21, which suspends the row and drops the retry
  // time it was given.
  struct Case {
    std::string name, from;
    int attempts;
    std::optional<std::string> next_retry_at;
    std::string want_status;
    int want_attempts;
    std::optional<TimePoint> want_retry;
  } cases[] = {
      {"below the limit", "processing", 19, std::string(kLater), "pending", 20, At(kLater)},
      {"past the limit", "processing", 20, std::string(kLater), "suspended", 21, std::nullopt},
      {"no retry time: due at once", "processing", 0, std::nullopt, "pending", 1, std::nullopt},
      {"no status is tested", "sent", 5, std::string(kLater), "pending", 6, At(kLater)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM pos_sync_outbox");
    OutboxMessage m = Msg("a", c.from);
    m.attempts = c.attempts;
    m.locked_by = "worker-1";
    m.locked_at = At(kEarlier);
    // An old retry time is already in place, so the case without a new one shows that it is
    // cleared and not left standing.
    m.next_retry_at = At(kEarlier);
    Append(m);
    ASSERT_TRUE(store_->MarkOutboxRetryableFailure(ctx_, "a", "cloud said 503", c.next_retry_at, kNow, 20));
    OutboxMessage got = Get("a");
    EXPECT_EQ(got.status, c.want_status);
    EXPECT_EQ(got.attempts, c.want_attempts);
    EXPECT_EQ(got.next_retry_at, c.want_retry);
    EXPECT_FALSE(got.locked_by || got.locked_at);
    EXPECT_EQ(got.last_error, "cloud said 503");
    EXPECT_EQ(got.updated_at, At(kNow));
    // Only a pending row without a retry time is claimed at once.
    auto claimed = store_->ClaimPendingOutbox(ctx_, 10, "worker-2", kNow);
    ASSERT_TRUE(claimed);
    // One row is claimed just in the case without a retry time. In the others the row is suspended
    // or waits until 10:05, five minutes after the claim.
    EXPECT_EQ(claimed->size(), c.want_status == "pending" && !c.want_retry ? 1u : 0u);
  }
}

TEST_F(OutboxStoreTest, SuspendKeepsTheAttempts) {
  OutboxMessage m = Msg("a", "processing");
  // Suspending does not count as another attempt, so the 3 must stay 3, while the lease and the
  // pending retry time go.
  m.attempts = 3;
  m.locked_by = "worker-1";
  m.locked_at = At(kEarlier);
  m.next_retry_at = At(kLater);
  Append(m);
  ASSERT_TRUE(store_->SuspendOutboxMessage(ctx_, "a", "payload rejected", kNow));
  OutboxMessage got = Get("a");
  EXPECT_EQ(got.status, "suspended");
  EXPECT_EQ(got.attempts, 3);
  EXPECT_FALSE(got.locked_by || got.locked_at || got.next_retry_at);
  EXPECT_EQ(got.last_error, "payload rejected");
  EXPECT_EQ(got.updated_at, At(kNow));
}

TEST_F(OutboxStoreTest, MarksOnAMissingRowAreNotFound) {
  Append(Msg("a"));
  // A snapshot of an unrelated row, compared at the end to show that a mark with an unmatched id
  // changes nothing else.
  const OutboxMessage before = Get("a");
  Status results[] = {
      store_->MarkOutboxSent(ctx_, "missing", kNow),
      store_->MarkOutboxRetryableFailure(ctx_, "missing", "e", std::nullopt, kNow, 20),
      store_->SuspendOutboxMessage(ctx_, "missing", "e", kNow),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(domain::ErrNotFound));
    EXPECT_EQ(r.error().Text(), "not found");
  }
  EXPECT_EQ(Get("a").ToJSON(), before.ToJSON());
}

TEST_F(OutboxStoreTest, RetryFailedResetsFailedAndSuspendedRows) {
  struct Row {
    std::string id, status;
    bool reset;
  } rows[] = {
      {"failed", "failed", true},          {"suspended", "suspended", true}, {"sent", "sent", false},
      {"pending", "pending", false},       {"processing", "processing", false},
  };
  for (const auto& r : rows) {
    OutboxMessage m = Msg(r.id, r.status);
    // The suspended row is local_only, so the expected count of 2 also shows that the reset does
    // not depend on direction.
    m.sync_direction = r.id == "suspended" ? "local_only" : "edge_to_cloud";
    // Going back to 0 gives a reset row its full number of attempts again. Had 21 been kept, the
    // next failure under a maximum of 20 would suspend it at once.
    m.attempts = 21;
    m.last_error = "gave up";
    m.next_retry_at = At(kLater);
    m.locked_by = "worker-1";
    m.locked_at = At(kEarlier);
    Append(m);
  }
  auto reset = store_->RetryFailedOutbox(ctx_, kNow);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, 2);
  for (const auto& r : rows) {
    OutboxMessage m = Get(r.id);
    if (r.reset) {
      EXPECT_EQ(m.status, "pending") << r.id;
      EXPECT_EQ(m.attempts, 0) << r.id;
      EXPECT_FALSE(m.last_error || m.next_retry_at || m.locked_by || m.locked_at) << r.id;
      EXPECT_EQ(m.updated_at, At(kNow)) << r.id;
    } else {
      // Rows in the other statuses keep their status and their 21 attempts, so the reset does not
      // disturb a row that is in flight.
      EXPECT_EQ(m.status, r.status) << r.id;
      EXPECT_EQ(m.attempts, 21) << r.id;
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
