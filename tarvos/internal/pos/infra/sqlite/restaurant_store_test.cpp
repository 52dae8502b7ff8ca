// Restaurant store against a migrated database: restaurants as master data
// leaves them, and the POS behaviour settings with their defaults.
#include "tarvos/internal/pos/infra/sqlite/restaurant_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;

// Opens the store on the fixture's database and writes restaurant rows with direct SQL, because
// the store has only reads.
class RestaurantStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The base SetUp returns normally even after a fatal failure, so this guards the dereference
    // of db_ below.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<RestaurantStore>(*db_);
  }

  // active and deleted_at are SQL.
  void Restaurant(const std::string& id, const std::string& created_at, const std::string& active = "1",
                  const std::string& deleted_at = "NULL") {
    // The id and created_at are put inside quotes here and not escaped, so they must hold no quote
    // themselves; the other two arguments bring their own quotes where needed. The updated_at
    // value carries a +03:00 offset on purpose, to test that reading converts it.
    Exec("INSERT INTO restaurants (id, name, timezone, currency, business_day_mode, "
         "business_day_boundary_local_time, active, created_at, updated_at, cloud_deleted_at) VALUES ('" + id +
         "', 'Name " + id + "', 'Europe/Moscow', 'RUB', '24_7', '06:00', " + active + ", '" + created_at +
         "', '2025-03-02T10:00:00.5+03:00', " + deleted_at + ")");
  }

  std::unique_ptr<RestaurantStore> store_;
};

// Covers a restaurant that is both inactive and marked deleted by the cloud: neither state may
// hide it from a read by id.
TEST_F(RestaurantStoreTest, GetReadsEveryFieldWhateverItsState) {
  Restaurant("rest-1", "2025-03-01T05:00:00Z", "0", "'2025-03-05T00:00:00Z'");
  auto r = store_->GetRestaurant(ctx_, "rest-1");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->name, "Name rest-1");
  EXPECT_EQ(r->timezone, "Europe/Moscow");
  EXPECT_EQ(r->currency, "RUB");
  EXPECT_EQ(r->business_day_mode, "24_7");
  EXPECT_EQ(r->business_day_boundary_local_time, "06:00");
  EXPECT_FALSE(r->active);
  EXPECT_EQ(r->created_at, ParseDBTime("2025-03-01T05:00:00Z"));
  // 10:00:00.5 at +03:00 is 07:00:00.5 in UTC, so the half second must survive along with the
  // offset.
  EXPECT_EQ(r->updated_at, ParseDBTime("2025-03-02T07:00:00.5Z")) << "an offset reads as the same instant";

  auto missing = store_->GetRestaurant(ctx_, "rest-404");
  ASSERT_FALSE(missing);
  // The database's own no-row error must arrive as the domain's error, which callers compare
  // against.
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
  EXPECT_EQ(missing.error().Text(), "not found");
}

// Odd stored values must still give a readable restaurant: active is true for 1 and not for every
// non-zero number, and an unreadable time becomes kZeroTime.
TEST_F(RestaurantStoreTest, ActiveOnlyForOneAndBadTimesReadAsZero) {
  Restaurant("rest-2", "not a time", "2");
  auto r = store_->GetRestaurant(ctx_, "rest-2");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->active);
  EXPECT_EQ(r->created_at, kZeroTime);
}

TEST_F(RestaurantStoreTest, ListHoldsEveryRestaurantOldestFirst) {
  // An empty table is a success with an empty list, not a not-found error.
  auto empty = store_->ListRestaurants(ctx_);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  // Inserted as b, a, c but created in the order c, b, a, so neither insertion order nor id order
  // could pass. One row is inactive and one is marked deleted, and both must be listed.
  Restaurant("rest-b", "2025-03-02T05:00:00Z");
  Restaurant("rest-a", "2025-03-03T05:00:00Z", "0");
  Restaurant("rest-c", "2025-03-01T05:00:00Z", "1", "'2025-03-05T00:00:00Z'");
  auto list = store_->ListRestaurants(ctx_);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> ids;
  for (const auto& r : *list) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"rest-c", "rest-b", "rest-a"}));
  // The deleted rest-c still reads as active: the deletion mark does not alter the flag.
  EXPECT_TRUE((*list)[0].active);
  EXPECT_FALSE((*list)[2].active);
}

TEST_F(RestaurantStoreTest, POSBehaviorSettingsStoredOrDefault) {
  // The second row holds values outside the usual: the 0 must come back as 0 and not as the
  // default of 3, and the 2 must read as false.
  Exec("INSERT INTO restaurant_pos_behavior (restaurant_id, max_open_orders, allow_multiple_orders_per_table) "
       "VALUES ('rest-1', 5, 1), ('rest-2', 0, 2)");
  struct Case {
    std::string id;
    std::string want_id;
    int want_max;
    bool want_allow;
  };
  // The padded ids show that spaces and tabs are trimmed before the lookup and in the returned id.
  // The last case has no row, so it gets the defaults under its trimmed id.
  for (const auto& c : std::vector<Case>{{"rest-1", "rest-1", 5, true},
                                         {" rest-1\t", "rest-1", 5, true},
                                         {"rest-2", "rest-2", 0, false},
                                         {"  rest-9 ", "rest-9", 3, false}}) {
    SCOPED_TRACE("'" + c.id + "'");
    auto got = store_->GetPOSBehaviorSettings(ctx_, c.id);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->restaurant_id, c.want_id);
    EXPECT_EQ(got->max_open_orders, c.want_max);
    EXPECT_EQ(got->allow_multiple_orders_per_table, c.want_allow);
  }
}

// The store is given only the context, so it must find the open transaction there; a read outside
// it would not see the uncommitted row.
TEST_F(RestaurantStoreTest, ReadsInsideATransactionSeeItsWrites) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The test writes through the transaction taken from the same context that the store reads
    // with. A null runner means the context carries none, and the test then ends with another text
    // than abort.
    auto* runner = ::tarvos::platform::tx::TxFromContext(in_tx);
    if (runner == nullptr) return ::platform::Fail("no transaction in the context");
    auto done = runner->Exec(in_tx,
                             "INSERT INTO restaurants (id, name, timezone, currency, created_at, updated_at) VALUES "
                             "('rest-1', 'Main', 'UTC', 'RUB', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')",
                             {});
    if (!done) return ::platform::Fail(done.error());
    auto got = store_->GetRestaurant(in_tx, "rest-1");
    // A failed read returns its own error, so the later comparison with abort also proves that the
    // row was found inside the transaction.
    if (!got) return ::platform::Fail(got.error());
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  auto after = store_->ListRestaurants(ctx_);
  ASSERT_TRUE(after);
  // After the rollback the row is gone, so what the store read inside was the uncommitted write.
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
