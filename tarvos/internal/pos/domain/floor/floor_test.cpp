/*
 * Pins the JSON form of the floor records and the two rules a section carries, its access tag
 * match and its list of modes. The JSON tests cover which empty fields lose their key, a full
 * round trip and the refusal of unknown keys.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/floor/hall.h"
#include "tarvos/internal/pos/domain/floor/sales_point.h"
#include "tarvos/internal/pos/domain/floor/section.h"
#include "tarvos/internal/pos/domain/floor/table.h"

namespace tarvos::pos::domain::floor {
namespace {

// Only empty references and an unset synced_at lose their keys; a cloud_version of 0 and a false
// is_default are still written.
TEST(FloorJSON, LeavesOutEmptyOptionalReferences) {
  Table table;
  table.id = "t1";
  table.section_id = "s1";
  EXPECT_FALSE(table.ToJSON().contains("hall_id"));
  table.hall_id = "h1";
  EXPECT_EQ(table.ToJSON()["hall_id"], "h1");

  SalesPoint point;
  point.id = "sp1";
  auto pj = point.ToJSON();
  EXPECT_FALSE(pj.contains("edge_node_device_id"));
  EXPECT_FALSE(pj.contains("synced_at"));
  EXPECT_EQ(pj["cloud_version"], 0);

  RestaurantSection section;
  section.id = "s1";
  section.mode = std::string(kSectionModeEntrance);
  auto sj = section.ToJSON();
  for (auto key : {"hall_id", "warehouse_id", "access_tag_id", "synced_at"}) {
    EXPECT_FALSE(sj.contains(key)) << key;
  }
  EXPECT_EQ(sj["is_default"], false);
}

TEST(FloorJSON, RoundTripsASyncedSalesPoint) {
  SalesPoint point;
  point.id = "sp1";
  point.restaurant_id = "r1";
  point.name = "Bar";
  point.analytics_tag = "BAR";
  point.default_table_id = "t-bar";
  point.edge_node_device_id = "node-1";
  point.is_active = true;
  point.cloud_version = 42;
  // Dereferenced unchecked, which is fine only because the literal is valid RFC 3339.
  point.synced_at = *::platform::clock::ParseRFC3339("2025-03-01T08:00:00Z");
  auto j = point.ToJSON();
  EXPECT_EQ(j["synced_at"], "2025-03-01T08:00:00Z");
  auto back = SalesPoint::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->synced_at, point.synced_at);
  EXPECT_EQ(back->ToJSON(), j);
}

TEST(FloorJSON, RefusesAnUnknownField) {
  // Starting from a written Hall leaves "capacity" as the only key that can cause the refusal.
  auto j = Hall{}.ToJSON();
  j["capacity"] = 10;
  auto got = Hall::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

TEST(RestaurantSection, AccessTagDecidesWhichItemsBelong) {
  RestaurantSection entrance;
  entrance.mode = std::string(kSectionModeEntrance);
  const std::vector<std::string> tags = {"vip", "adult"};
  EXPECT_FALSE(entrance.AccessTagIn(tags)) << "an entrance without access tag admits nothing";
  // An item tag that is itself empty must not match the section's empty access tag; a plain search
  // would find it.
  EXPECT_FALSE(entrance.AccessTagIn({""}));
  entrance.access_tag_id = "adult";
  EXPECT_TRUE(entrance.AccessTagIn(tags));
  EXPECT_FALSE(entrance.AccessTagIn({}));
  // Tags compare exactly, so "Adult" does not match "adult".
  EXPECT_FALSE(entrance.AccessTagIn({"Adult"}));
}

TEST(RestaurantSectionMode, HasThreeExactValues) {
  EXPECT_TRUE(IsValidRestaurantSectionMode("hall_section"));
  EXPECT_TRUE(IsValidRestaurantSectionMode("kitchen_workshop"));
  EXPECT_TRUE(IsValidRestaurantSectionMode("entrance"));
  EXPECT_FALSE(IsValidRestaurantSectionMode("Entrance"));
  EXPECT_FALSE(IsValidRestaurantSectionMode(""));
}

}  // namespace
}  // namespace tarvos::pos::domain::floor
