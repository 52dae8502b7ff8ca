/*
 * Checks that a restaurant's JSON has its nine keys in a fixed order, survives a round trip, and
 * is refused when it carries a key the struct does not declare.
 */
#include "tarvos/internal/pos/domain/restaurant/restaurant.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::restaurant {
namespace {

TEST(RestaurantJSON, WritesEveryKeyAndRoundTrips) {
  Restaurant r;
  r.id = "r1";
  r.name = "Cafe";
  r.timezone = "Europe/Moscow";
  r.currency = "RUB";
  r.business_day_mode = std::string(kBusinessDayMode24x7);
  r.business_day_boundary_local_time = std::string(kDefaultBusinessDayBoundary);
  r.active = true;
  auto j = r.ToJSON();
  // Collected in iteration order, so the comparison fails on a moved key as well as on a missing
  // one.
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "timezone", "currency", "business_day_mode",
                                            "business_day_boundary_local_time", "active", "created_at",
                                            "updated_at"}));
  // The times were never set: kZeroTime is written as year 1, not left out or null.
  EXPECT_EQ(j["created_at"], "0001-01-01T00:00:00Z");

  auto back = Restaurant::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  // Restaurant has no equality operator, so the two values are compared through their JSON.
  EXPECT_EQ(back->ToJSON(), j);
}

TEST(RestaurantJSON, RefusesAnUnknownField) {
  auto got = Restaurant::FromJSON(wire::Json{{"id", "r1"}, {"locale", "ru"}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::restaurant
