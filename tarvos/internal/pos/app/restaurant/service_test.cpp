// Restaurant list against a migrated database.
#include "tarvos/internal/pos/app/restaurant/service.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/infra/sqlite/restaurant_store.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::app::restaurant {
namespace {

class RestaurantServiceTest : public ::tarvos::pos::infra::sqlite::testing::StoreFixture {};

TEST_F(RestaurantServiceTest, ListsEveryRestaurantInCreationOrder) {
  ::tarvos::pos::infra::sqlite::RestaurantStore store(*db_);
  ::platform::clock::FakeClock clock;
  ::platform::idgen::UUIDGenerator ids;
  Service service(store, *tx_, ids, clock);

  // No restaurants is a success with an empty list, not an error.
  auto empty = service.ListRestaurants(ctx_);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  // The March row is inserted before the January one, so a list in insertion order would fail the
  // checks below.
  Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
       "('late', 'Late', 'UTC', 'EUR', 0, '2026-03-01T00:00:00Z', '2026-03-01T00:00:00Z'), "
       "('early', 'Early', 'Europe/Berlin', 'EUR', 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  auto listed = service.ListRestaurants(ctx_);
  ASSERT_TRUE(listed) << listed.error().Text();
  // Must be an ASSERT: it ends the test before the indexing below can run past a shorter list.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "early");
  EXPECT_EQ((*listed)[0].timezone, "Europe/Berlin");
  EXPECT_EQ((*listed)[1].id, "late");  // inactive ones are listed too
  // Stored as 0 above, so this also checks that the flag is read back from the row.
  EXPECT_FALSE((*listed)[1].active);
}

}  // namespace
}  // namespace tarvos::pos::app::restaurant
