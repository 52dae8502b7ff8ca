/*
 * Checks the JSON forms of recipe versions, recipe lines and warehouse references: which keys are
 * written and whether values survive a round trip. Each test builds a value in memory, converts it
 * with ToJSON and, where reading matters too, feeds the result to FromJSON. Sync bookkeeping that
 * was never set must leave no key behind, while zeros and flags stay visible.
 */
#include "tarvos/internal/pos/domain/inventory/recipe.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/inventory/warehouse.h"

namespace tarvos::pos::domain::inventory {
namespace {

TEST(RecipeJSON, LeavesOutUnsetSyncBookkeeping) {
  RecipeVersion v;
  v.id = "v1";
  v.version = 3;
  v.status = std::string(kRecipeVersionStatusActive);
  v.yield_quantity = 1000;
  v.yield_unit = "g";
  auto j = v.ToJSON();
  for (auto key : {"cloud_version", "cloud_updated_at", "cloud_deleted_at", "last_synced_at"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }

  v.cloud_version = 12;
  v.cloud_deleted_at = "2025-03-01T00:00:00Z";
  v.last_synced_at = "2025-03-02T00:00:00Z";
  // cloud_updated_at is still unset here, so this round trip mixes present and absent keys.
  auto back = RecipeVersion::FromJSON(v.ToJSON());
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->cloud_version, 12);
  EXPECT_EQ(back->cloud_deleted_at, "2025-03-01T00:00:00Z");
  // Comparing both JSON forms also covers the fields that have no expectation of their own.
  EXPECT_EQ(back->ToJSON(), v.ToJSON());

  RecipeLine line;
  line.loss_percent = 0;
  auto lj = line.ToJSON();
  // A loss of 0 is a real value, so its key must not vanish the way an unset cloud_version does.
  EXPECT_EQ(lj["loss_percent"], 0);
  EXPECT_FALSE(lj.contains("cloud_version"));
}

TEST(RecipeVersionStatus, HasThreeExactValues) {
  EXPECT_TRUE(IsValidRecipeVersionStatus("draft"));
  EXPECT_TRUE(IsValidRecipeVersionStatus("archived"));
  EXPECT_FALSE(IsValidRecipeVersionStatus("Active"));
  EXPECT_FALSE(IsValidRecipeVersionStatus(""));
}

TEST(WarehouseReferenceJSON, NamesTheDefaultFlagIsDefault) {
  WarehouseReference w;
  w.id = "w1";
  w.is_default = true;
  auto j = w.ToJSON();
  EXPECT_EQ(j["is_default"], true);
  EXPECT_FALSE(j.contains("cloud_version"));
  auto back = WarehouseReference::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_TRUE(back->is_default);
}

}  // namespace
}  // namespace tarvos::pos::domain::inventory
