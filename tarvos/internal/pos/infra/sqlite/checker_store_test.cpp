// Checker store against a migrated database: the selected entrance section
// and the ticket-check history read from the local event log.
#include "tarvos/internal/pos/infra/sqlite/checker_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
using ::tarvos::pos::domain::checker::OperatorSetting;
using ::tarvos::pos::domain::sync::LocalEvent;

// Each test gets a store on the fixture's database. Settings go in through the store itself, while
// events are inserted with plain SQL, since the store has no method that writes them.
class CheckerStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    store_ = std::make_unique<CheckerStore>(*db_);
  }

  // The restaurant is always rest-1, so two settings collide exactly when their employees are
  // equal.
  static OperatorSetting Setting(const std::string& employee, const std::string& section, const std::string& at) {
    return OperatorSetting{"rest-1", employee, section, ParseDBTime(at)};
  }

  // The actor and restaurant are pasted in as SQL, so callers bring their own quotes and can pass
  // a bare NULL. The id, type and time are quoted here and must come without quotes.
  void AddEvent(const std::string& id, const std::string& occurred_at, const std::string& actor = "'emp-1'",
                const std::string& type = "TicketCodeChecked", const std::string& restaurant = "'rest-1'") {
    Exec("INSERT INTO local_event_log (id, event_id, command_id, envelope_version, event_type, aggregate_type, "
         "aggregate_id, restaurant_id, device_id, node_device_id, actor_employee_id, payload_json, occurred_at, "
         "created_at) VALUES ('" + id + "', 'ev-" + id + "', 'cmd-" + id + "', '1', '" + type +
         "', 'ticket', 'tk-1', " + restaurant + ", 'node-1', 'node-1', " + actor + ", '{}', '" + occurred_at +
         "', '2025-03-01T00:00:00Z')");
  }

  // A failed read is recorded as a test failure and gives an empty list, so the calling test goes
  // on to its own comparison. The ids keep the order the store returned.
  std::vector<std::string> HistoryIDs(int limit) {
    auto got = store_->ListCheckerHistoryEvents(ctx_, "rest-1", "emp-1", limit);
    EXPECT_TRUE(got) << got.error().Text();
    std::vector<std::string> ids;
    if (got) {
      for (const auto& e : *got) ids.push_back(e.id);
    }
    return ids;
  }

  std::unique_ptr<CheckerStore> store_;
};

TEST_F(CheckerStoreTest, SettingRoundTripAndReplacement) {
  ASSERT_TRUE(store_->UpsertCheckerOperatorSetting(ctx_, Setting("emp-1", "sec-a", "2025-03-01T05:00:00Z")));
  ASSERT_TRUE(store_->UpsertCheckerOperatorSetting(ctx_, Setting("emp-2", "sec-a", "2025-03-01T05:00:00Z")));
  // The same key as the first write with another section and a later time. The half second shows
  // that fractions survive being stored and parsed.
  ASSERT_TRUE(store_->UpsertCheckerOperatorSetting(ctx_, Setting("emp-1", "sec-b", "2025-03-01T06:00:00.5Z")));

  auto got = store_->GetCheckerOperatorSetting(ctx_, "rest-1", "emp-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->employee_id, "emp-1");
  EXPECT_EQ(got->section_id, "sec-b");
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T06:00:00.5Z"));

  // Replacing one employee's section must leave the other's row as it was.
  auto other = store_->GetCheckerOperatorSetting(ctx_, "rest-1", "emp-2");
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_EQ(other->section_id, "sec-a");

  // Three writes over two keys leave two rows. A plain insert of the third would have failed or
  // left three.
  int64_t rows = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM checker_operator_settings", {}).Scan(rows));
  EXPECT_EQ(rows, 2);
}

TEST_F(CheckerStoreTest, NoSelectedSectionIsNotFound) {
  ASSERT_TRUE(store_->UpsertCheckerOperatorSetting(ctx_, Setting("emp-1", "sec-a", "2025-03-01T05:00:00Z")));
  // Each pair shares one half of its key with the stored row, so a lookup that ignored either
  // column would find it.
  for (auto [restaurant, employee] : {std::pair{"rest-1", "emp-2"}, std::pair{"rest-2", "emp-1"}}) {
    auto got = store_->GetCheckerOperatorSetting(ctx_, restaurant, employee);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(domain::ErrNotFound));
    EXPECT_EQ(got.error().Text(), "not found");
  }
}

TEST_F(CheckerStoreTest, HistoryHoldsOnlyTheCheckersTicketChecks) {
  // The one row that matches. Each row after it differs in a single column and is newer, so a
  // dropped condition would put a stranger ahead of it.
  AddEvent("e-mine", "2025-03-01T05:00:00Z");
  AddEvent("e-other-employee", "2025-03-01T05:00:01Z", "'emp-2'");
  // In SQL NULL equals nothing, so an event without an actor belongs to no employee's history.
  AddEvent("e-no-actor", "2025-03-01T05:00:02Z", "NULL");
  AddEvent("e-other-type", "2025-03-01T05:00:03Z", "'emp-1'", "TicketIssued");
  AddEvent("e-other-restaurant", "2025-03-01T05:00:04Z", "'emp-1'", "TicketCodeChecked", "'rest-2'");
  EXPECT_EQ(HistoryIDs(10), (std::vector<std::string>{"e-mine"}));

  // An employee without events gets an empty list and no error, unlike the setting read, where a
  // missing row is an error.
  auto none = store_->ListCheckerHistoryEvents(ctx_, "rest-1", "emp-9", 10);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(CheckerStoreTest, HistoryNewestFirstTiesByLargerId) {
  // The rows go in neither by time nor by id. e-4 has the largest id but the oldest time and comes
  // last, so the id decides only between e-3 and e-2, which share 06:00.
  AddEvent("e-1", "2025-03-01T05:00:00Z");
  AddEvent("e-3", "2025-03-01T06:00:00Z");
  AddEvent("e-2", "2025-03-01T06:00:00Z");
  AddEvent("e-4", "2025-03-01T04:00:00Z");
  EXPECT_EQ(HistoryIDs(10), (std::vector<std::string>{"e-3", "e-2", "e-1", "e-4"}));
}

TEST_F(CheckerStoreTest, HistoryLimitIsClamped) {
  // Makes 120 events, more than the largest page, so each size below comes from the limit and not
  // from a lack of rows. They share one time, which leaves the order to the id. The ids are padded
  // to three digits so that text order is number order: unpadded, e-99 would sort above e-120.
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
       "INSERT INTO local_event_log (id, event_id, command_id, event_type, aggregate_type, aggregate_id, "
       "restaurant_id, device_id, node_device_id, actor_employee_id, payload_json, occurred_at, created_at) "
       "SELECT printf('e-%03d', i), 'ev', 'cmd', 'TicketCodeChecked', 'ticket', 'tk', 'rest-1', 'node-1', "
       "'node-1', 'emp-1', '{}', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z' FROM n");
  struct Case {
    int limit;
    // Both edges of the range are covered: 1 and 100 are kept, while 0 and 101 fall back to 50.
    size_t want;
  } cases[] = {{0, 50}, {-1, 50}, {101, 50}, {1, 1}, {7, 7}, {100, 100}};
  for (const auto& c : cases) {
    auto ids = HistoryIDs(c.limit);
    EXPECT_EQ(ids.size(), c.want) << "limit " << c.limit;
    // front() on an empty vector is undefined, and the size check above does not stop the test.
    if (!ids.empty()) {
      EXPECT_EQ(ids.front(), "e-120") << "limit " << c.limit;
    }
  }
}

TEST_F(CheckerStoreTest, HistoryDecodesEveryColumn) {
  // Without a column list the values go in by the table's own column order, so a column added to
  // or moved in the table means changing this row too. The empty client device and the NULL
  // session sit in one row to show that the two are told apart.
  Exec("INSERT INTO local_event_log VALUES ('row-1', 'ev-1', 'cmd-1', '1', 'TicketCodeChecked', 'ticket', "
       "'tk-1', 'rest-1', 'dev-1', 'node-1', '', 'shift-1', 'emp-1', NULL, '{\"a\":1}', "
       "'2025-03-01T05:00:00.25Z', 'not a time')");
  auto got = store_->ListCheckerHistoryEvents(ctx_, "rest-1", "emp-1", 10);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  const LocalEvent& e = got->front();
  EXPECT_EQ(e.id, "row-1");
  EXPECT_EQ(e.event_id, "ev-1");
  EXPECT_EQ(e.command_id, "cmd-1");
  EXPECT_EQ(e.envelope_version, "1");
  EXPECT_EQ(e.event_type, "TicketCodeChecked");
  EXPECT_EQ(e.aggregate_type, "ticket");
  EXPECT_EQ(e.aggregate_id, "tk-1");
  EXPECT_EQ(e.restaurant_id, "rest-1");
  EXPECT_EQ(e.device_id, "dev-1");
  EXPECT_EQ(e.node_device_id, "node-1");
  EXPECT_EQ(e.client_device_id, "");  // present and empty
  EXPECT_EQ(e.shift_id, "shift-1");
  EXPECT_EQ(e.actor_employee_id, "emp-1");
  EXPECT_FALSE(e.session_id.has_value());
  EXPECT_EQ(e.payload_json, "{\"a\":1}");
  EXPECT_EQ(e.occurred_at, ParseDBTime("2025-03-01T05:00:00.25Z"));
  // A stored time that can't be parsed reads as the zero time and does not fail the list.
  EXPECT_EQ(e.created_at, kZeroTime);
}

TEST_F(CheckerStoreTest, SettingWriteRollsBackWithTheTransaction) {
  // Committed before the transaction starts, so there is an older value for the rollback to bring
  // back.
  ASSERT_TRUE(store_->UpsertCheckerOperatorSetting(ctx_, Setting("emp-1", "sec-a", "2025-03-01T05:00:00Z")));
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The write and the read below must use in_tx, since it is the context that ties them to the
    // transaction.
    if (auto st = store_->UpsertCheckerOperatorSetting(in_tx, Setting("emp-1", "sec-b", "2025-03-01T06:00:00Z"));
        !st) {
      return st;
    }
    auto seen = store_->GetCheckerOperatorSetting(in_tx, "rest-1", "emp-1");
    if (!seen) return ::platform::Fail(seen.error());
    if (seen->section_id != "sec-b") return ::platform::Fail("transaction does not see its own write");
    // A failure returned from the callback is what makes WithinTx roll back.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  // The text shows that the callback reached its last line. The earlier exits carry other errors
  // and would also have made the result false.
  EXPECT_EQ(result.error().Text(), "abort");
  auto got = store_->GetCheckerOperatorSetting(ctx_, "rest-1", "emp-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->section_id, "sec-a");
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
