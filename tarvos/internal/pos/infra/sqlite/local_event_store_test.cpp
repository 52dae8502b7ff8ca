// Local event log store against a migrated database: the append with its
// node id fallback, the newest-first list with its filter and limit, and the
// change counter.
#include "tarvos/internal/pos/infra/sqlite/local_event_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
using domain::sync::LocalEvent;

// Runs LocalEventStore against the database the shared fixture opens, one fresh store for each
// test. Event builds a complete record from an id, Append writes it and List reads it back; Ids
// cuts a result down to the ids, so that order and filter can be compared as plain lists. The
// transaction tests go through tx_ and must hand the context of the callback to the store, or the
// write would not belong to that transaction.
class LocalEventStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    // The base has to run first: the next line dereferences db_.
    StoreFixture::SetUp();
    store_ = std::make_unique<LocalEventStore>(*db_);
  }

  // Every id is derived from the one given: "a" yields evt-a, cmd-a and a payload naming evt-a.
  // Both times come from the same text, and the optional ids stay unset, which AppendRoundTrips
  // relies on for its bare event.
  static LocalEvent Event(const std::string& id, const std::string& type = "OrderCreated",
                          std::string_view created_at = "2025-03-01T10:00:00Z") {
    LocalEvent e;
    e.id = id;
    e.event_id = "evt-" + id;
    e.command_id = "cmd-" + id;
    e.envelope_version = "1";
    e.event_type = type;
    e.aggregate_type = "Order";
    e.aggregate_id = "order-1";
    e.device_id = "node-1";
    e.node_device_id = "node-1";
    e.payload_json = R"({"event_id":"evt-)" + id + R"("})";
    e.occurred_at = ParseDBTime(created_at);
    e.created_at = ParseDBTime(created_at);
    return e;
  }

  // ASSERT_TRUE leaves only this helper. After a failed append the calling test goes on, with the
  // failure recorded.
  void Append(const LocalEvent& e) {
    auto done = store_->CreateLocalEvent(ctx_, e);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // A failed read is recorded and gives an empty list, so callers can compare the result without
  // checking it first.
  std::vector<LocalEvent> List(int limit, std::string_view type = "") {
    auto got = store_->ListLocalEvents(ctx_, limit, type);
    EXPECT_TRUE(got) << got.error().Text();
    return got.value_or(std::vector<LocalEvent>{});
  }

  static std::vector<std::string> Ids(const std::vector<LocalEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
  }

  std::unique_ptr<LocalEventStore> store_;
};

TEST_F(LocalEventStoreTest, AppendRoundTrips) {
  LocalEvent full = Event("full");
  full.restaurant_id = "rest-1";
  full.node_device_id = "node-2";
  full.client_device_id = "";  // present and empty
  full.shift_id = "shift-1";
  full.actor_employee_id = "emp-1";
  full.session_id = "sess-1";
  full.occurred_at = ParseDBTime("2025-03-01T09:59:59.123456789Z");
  full.created_at = ParseDBTime("2025-03-01T10:00:00.25Z");
  Append(full);
  LocalEvent bare = Event("bare");
  bare.node_device_id = "";
  // An hour older than the full event, which puts the bare one second in the newest-first list.
  bare.created_at = ParseDBTime("2025-03-01T09:00:00Z");
  Append(bare);

  auto got = List(10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ToJSON(), full.ToJSON());
  ASSERT_TRUE(got[0].client_device_id.has_value());
  EXPECT_EQ(*got[0].client_device_id, "");
  EXPECT_EQ(got[1].node_device_id, "node-1");  // a blank node id takes the device id
  EXPECT_FALSE(got[1].restaurant_id || got[1].client_device_id || got[1].shift_id || got[1].actor_employee_id ||
               got[1].session_id);
}

TEST_F(LocalEventStoreTest, AppendErrorsAndTransactions) {
  Append(Event("a"));
  // The second event repeats the id, the event id and the command id alike, so this does not tell
  // which of them collides.
  auto dup = store_->CreateLocalEvent(ctx_, Event("a"));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(domain::ErrDuplicateResource)) << dup.error().Text();

  // Inside the transaction the count sees both a and b. The failure returned at the end then
  // undoes b, and the count outside is back to 1.
  auto rolled_back = tx_->WithinTx(ctx_, [&](const Context& tx) -> Status {
    if (auto st = store_->CreateLocalEvent(tx, Event("b")); !st) return st;
    auto inside = store_->CountLocalEvents(tx);
    if (!inside) return ::platform::Fail(inside.error());
    EXPECT_EQ(*inside, 2);
    return ::platform::Fail("command failed");
  });
  ASSERT_FALSE(rolled_back);
  auto count = store_->CountLocalEvents(ctx_);
  ASSERT_TRUE(count) << count.error().Text();
  EXPECT_EQ(*count, 1);
}

TEST_F(LocalEventStoreTest, ListClampsTheLimit) {
  EXPECT_TRUE(List(10).empty());
  // 510 rows are more than the largest limit accepted, so a result of 500 or fewer is the limit at
  // work and not the end of the data.
  ASSERT_TRUE(tx_->WithinTx(ctx_, [&](const Context& tx) -> Status {
    for (int i = 0; i < 510; ++i) {
      if (auto st = store_->CreateLocalEvent(tx, Event("e" + std::to_string(1000 + i))); !st) return st;
    }
    return {};
  }));
  // A limit outside 1 to 500 falls back to 100 and is not moved to the nearest bound: 501 gives
  // 100 rows, not 500.
  struct Case {
    int limit;
    size_t want;
  } cases[] = {{0, 100}, {-5, 100}, {501, 100}, {500, 500}, {1, 1}, {42, 42}};
  for (const auto& c : cases) EXPECT_EQ(List(c.limit).size(), c.want) << c.limit;
  auto count = store_->CountLocalEvents(ctx_);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 510);
}

TEST_F(LocalEventStoreTest, ListFiltersByTrimmedType) {
  Append(Event("a", "OrderCreated", "2025-03-01T10:00:01Z"));
  Append(Event("b", "TicketCodeChecked", "2025-03-01T10:00:02Z"));
  Append(Event("c", "OrderCreated", "2025-03-01T10:00:03Z"));
  // The filter is trimmed before it is looked at, so blanks alone mean no filter. What is left
  // must match exactly, case included.
  struct Case {
    std::string type;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"c", "b", "a"}},
      {"  \t", {"c", "b", "a"}},
      {" OrderCreated ", {"c", "a"}},
      {"ordercreated", {}},
      {"Unknown", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(List(10, c.type)), c.want) << "[" << c.type << "]";
}

TEST_F(LocalEventStoreTest, NewestFirstByTimeWithinOneSecondToo) {
  // Equal created_at: id descending. The whole second comes before its
  // fractions, and .1 after .12.
  Append(Event("a", "T", "2025-03-01T10:00:00.5Z"));
  Append(Event("b", "T", "2025-03-01T10:00:00Z"));
  Append(Event("c", "T", "2025-03-01T10:00:00.9Z"));
  Append(Event("d", "T", "2025-03-01T10:00:00.5Z"));
  Append(Event("e", "T", "2025-03-01T09:59:59.999Z"));
  Append(Event("f", "T", "2025-03-01T10:00:00.1Z"));
  Append(Event("g", "T", "2025-03-01T10:00:00.12Z"));
  // From the top: .9, the two at .5 with d before a, .12, .1, the whole second, then the second
  // before. Comparing the times as the texts written above would put b first, because Z sorts
  // after the point.
  EXPECT_EQ(Ids(List(10)), (std::vector<std::string>{"c", "d", "a", "g", "f", "b", "e"}));
}

TEST_F(LocalEventStoreTest, UnparsableTimesReadAsZero) {
  // Written with plain SQL, since Event would parse the times first. The row is still listed,
  // without an error, though neither text can be read as a time.
  Exec("INSERT INTO local_event_log (id, event_id, command_id, envelope_version, event_type, aggregate_type, "
       "aggregate_id, device_id, node_device_id, payload_json, occurred_at, created_at) VALUES "
       "('odd', 'e', 'c', '1', 'T', 'Order', 'o', 'd', 'd', '{}', 'soon', '2025-03-01 10:00:00')");
  auto got = List(10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].occurred_at, kZeroTime);
  EXPECT_EQ(got[0].created_at, kZeroTime);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
