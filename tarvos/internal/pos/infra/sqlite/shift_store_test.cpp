// Shift store against a migrated database: open and close, the employee's
// open shift, recent shifts and the open-order test.
#include "tarvos/internal/pos/infra/sqlite/shift_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
namespace shift = ::tarvos::pos::domain::shift;

using testing::ExpectNotFound;

// Each test works on the store through the base fixture's database, context and transaction
// runner. The helpers build, open and close shifts with fixed values, so a test spells out only
// what matters to it.
class ShiftStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function. Without this return the next
    // line would go on to use a database that may not have been set up.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<ShiftStore>(*db_);
  }

  // Builds an open shift in memory and stores nothing. The closing fields stay unset, and
  // created_at and updated_at equal opened_at, so a later change of updated_at can be noticed.
  static shift::Shift Shift(const std::string& id, const std::string& employee = "emp-1",
                            const std::string& opened_at = "2025-03-01T08:00:00Z") {
    shift::Shift s;
    s.id = id;
    s.restaurant_id = "rest-1";
    s.device_id = "dev-1";
    s.opened_by_employee_id = employee;
    s.status = std::string(shift::kShiftStatusOpen);
    s.business_date_local = "2025-03-01";
    s.opened_at = ParseDBTime(opened_at);
    s.opening_cash_amount = 1500;
    s.created_at = s.opened_at;
    s.updated_at = s.opened_at;
    return s;
  }

  // Returns void because ASSERT_TRUE needs that. A failure here ends the helper and marks the test
  // as failed, but the calling test runs on.
  void Create(const shift::Shift& s) {
    auto done = store_->CreateShift(ctx_, s);
    ASSERT_TRUE(done) << done.error().Text();
  }

  void Close(const std::string& id, const std::string& closed_at = "2025-03-01T22:00:00.5Z") {
    // The record is rebuilt from the defaults, not read back. This works because UpdateShiftClosed
    // writes only closing columns: sh-old keeps its opening time of 2025-02-27 although this
    // record says 2025-03-01.
    auto s = Shift(id);
    s.status = std::string(shift::kShiftStatusClosed);
    s.closed_by_employee_id = "emp-manager";
    s.closed_at = ParseDBTime(closed_at);
    s.closing_cash_amount = 2500;
    s.updated_at = *s.closed_at;
    auto done = store_->UpdateShiftClosed(ctx_, s);
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Inserts the order with plain SQL, as the shift store has no call that writes orders.
  // edge_order_id is derived from the id, so orders with different ids differ there too.
  void Order(const std::string& id, const std::string& shift_id, const std::string& status) {
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, opened_at, created_at, "
         "updated_at) VALUES ('" + id + "', 'edge-" + id + "', 'rest-1', 'dev-1', '" + shift_id + "', '" + status +
         "', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z', '2025-03-01T09:00:00Z')");
  }

  std::unique_ptr<ShiftStore> store_;
};

TEST_F(ShiftStoreTest, CreateStoresAnOpenShiftWhateverTheRecordCarries) {
  auto s = Shift("sh-1");
  s.opened_at = ParseDBTime("2025-03-01T08:00:00.123Z");
  // These two closing values must not reach the table; the has_value checks below prove that the
  // insert put NULL in their place.
  s.closed_at = ParseDBTime("2025-03-01T09:00:00Z");
  s.closing_cash_amount = 999;
  Create(s);

  auto got = store_->GetShift(ctx_, "sh-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->device_id, "dev-1");
  EXPECT_EQ(got->opened_by_employee_id, "emp-1");
  EXPECT_EQ(got->status, "open");
  EXPECT_EQ(got->business_date_local, "2025-03-01");
  EXPECT_EQ(got->opened_at, ParseDBTime("2025-03-01T08:00:00.123Z"));
  EXPECT_EQ(got->opening_cash_amount, 1500);
  EXPECT_FALSE(got->closed_by_employee_id.has_value());
  EXPECT_FALSE(got->closed_at.has_value());
  EXPECT_FALSE(got->closing_cash_amount.has_value());

  ExpectNotFound(store_->GetShift(ctx_, "sh-404"));
}

TEST_F(ShiftStoreTest, CloseWritesTheClosingColumnsAndIgnoresUnknownIds) {
  Create(Shift("sh-1"));
  Close("sh-1");
  auto got = store_->GetShift(ctx_, "sh-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->status, "closed");
  EXPECT_EQ(got->closed_by_employee_id, "emp-manager");
  EXPECT_EQ(got->closed_at, ParseDBTime("2025-03-01T22:00:00.5Z"));
  EXPECT_EQ(got->closing_cash_amount, 2500);
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T22:00:00.5Z"));
  // The opening amount survives the close, which shows that the update leaves the other columns
  // alone.
  EXPECT_EQ(got->opening_cash_amount, 1500);

  // An update that matches no row succeeds, and the read after it shows that it did not create one
  // either.
  auto ghost = Shift("sh-404");
  ghost.status = "closed";
  EXPECT_TRUE(store_->UpdateShiftClosed(ctx_, ghost));
  ExpectNotFound(store_->GetShift(ctx_, "sh-404"));
}

TEST_F(ShiftStoreTest, OneOpenShiftPerEmployee) {
  Create(Shift("sh-1"));
  // The id is new, so the refusal comes from the rule of one open shift per employee and not from
  // a repeated id.
  auto second = store_->CreateShift(ctx_, Shift("sh-2"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(domain::ErrDuplicateResource)) << second.error().Text();

  auto open = store_->GetOpenShiftByEmployee(ctx_, "rest-1", "emp-1");
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_EQ(open->id, "sh-1");
  // The same employee in another restaurant finds nothing, since the lookup matches on both ids.
  ExpectNotFound(store_->GetOpenShiftByEmployee(ctx_, "rest-2", "emp-1"));

  // Closing takes the shift out of the open lookup and frees the employee's place in the index.
  // The refused sh-2 left no row behind, so its id can be used again below.
  Close("sh-1");
  ExpectNotFound(store_->GetOpenShiftByEmployee(ctx_, "rest-1", "emp-1"));
  // Once closed, the employee may open again.
  Create(Shift("sh-2"));
}

TEST_F(ShiftStoreTest, RecentShiftsNewestFirstWithClosedOnes) {
  // Each of emp-1's shifts has to be closed before the next is created, or the unique index would
  // refuse it. Only sh-new stays open. sh-other is the newest of all, so it would lead emp-1's
  // list if the employee filter failed.
  Create(Shift("sh-old", "emp-1", "2025-02-27T08:00:00Z"));
  Close("sh-old");
  Create(Shift("sh-mid", "emp-1", "2025-02-28T08:00:00Z"));
  Close("sh-mid");
  Create(Shift("sh-new", "emp-1", "2025-03-01T08:00:00Z"));
  Create(Shift("sh-other", "emp-2", "2025-03-02T08:00:00Z"));

  struct Case {
    std::string employee;
    int limit;
    std::vector<std::string> want;
  };
  // Limit 2 cuts off the oldest shift, not the newest. The unknown emp-9 gets an empty list and no
  // error.
  for (const auto& c : std::vector<Case>{{"emp-1", 10, {"sh-new", "sh-mid", "sh-old"}},
                                         {"emp-1", 2, {"sh-new", "sh-mid"}},
                                         {"emp-2", 10, {"sh-other"}},
                                         {"emp-9", 10, {}}}) {
    SCOPED_TRACE(c.employee + " limit " + std::to_string(c.limit));
    auto list = store_->ListRecentShiftsByEmployee(ctx_, "rest-1", c.employee, c.limit);
    ASSERT_TRUE(list) << list.error().Text();
    std::vector<std::string> ids;
    for (const auto& s : *list) ids.push_back(s.id);
    EXPECT_EQ(ids, c.want);
  }
  auto list = store_->ListRecentShiftsByEmployee(ctx_, "rest-1", "emp-1", 10);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // Index 1 is sh-mid, the second newest, so this shows that closed shifts come back with their
  // closing values.
  EXPECT_EQ((*list)[1].status, "closed");
  EXPECT_EQ((*list)[1].closing_cash_amount, 2500);
}

TEST_F(ShiftStoreTest, OpenOrdersAreOpenOrLocked) {
  struct Case {
    std::string name;
    std::vector<std::string> statuses;
    bool want;
  };
  const std::vector<Case> cases = {
      {"no orders", {}, false},
      {"closed and cancelled only", {"closed", "cancelled"}, false},
      {"one locked", {"closed", "locked"}, true},
      {"one open", {"open"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own shift id, sh-1 to sh-4, so orders of earlier cases do not count in
    // later ones. No shift row is needed, because the query reads only orders. The third case
    // creates sh-3-o1 as closed and sh-3-o2 as locked, and the one locked order is enough for
    // true.
    const std::string shift_id = "sh-" + std::to_string(++n);
    int k = 0;
    for (const auto& status : c.statuses) Order(shift_id + "-o" + std::to_string(++k), shift_id, status);
    auto has = store_->HasOpenOrdersForShift(ctx_, shift_id);
    ASSERT_TRUE(has) << has.error().Text();
    EXPECT_EQ(*has, c.want);
  }
}

TEST_F(ShiftStoreTest, WritesInsideATransactionRollBackWithIt) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The store calls take in_tx, not ctx_, since the context is what ties them to the
    // transaction.
    if (auto st = store_->CreateShift(in_tx, Shift("sh-1")); !st) return st;
    // The new shift must be visible inside the transaction before the commit; if it were not, this
    // error would replace the abort.
    auto open = store_->GetOpenShiftByEmployee(in_tx, "rest-1", "emp-1");
    if (!open) return ::platform::Fail(open.error());
    // Returning a failure is what makes WithinTx roll back.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  // The text proves that the callback got as far as its last line and did not stop at an earlier
  // error.
  EXPECT_EQ(result.error().Text(), "abort");
  ExpectNotFound(store_->GetShift(ctx_, "sh-1"));
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
