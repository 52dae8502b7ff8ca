// Recipes, warehouses and stop-list entries: messages, and the package's
// restaurant filling in a blank one.
#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/app/mastersync/validate_test_support.h"

namespace tarvos::pos::app::mastersync {
namespace {

using testing::ErrorText;
using testing::Invalid;
using testing::kAppliedAt;

// Checks inventory records after normalizing, both the values left in the record and the text of
// the first failed rule. Recipe and stop-list limits are probed with tables of cases that sit on
// or just past a boundary, with the remaining fields kept valid. The restaurant fallback is tested
// with a blank value, a missing value and a value of the record's own.
TEST(RecipeTest, VersionMessages) {
  const std::string required = Invalid("recipe version identity, owner, version, yield and unit are required");
  struct Case {
    int version;
    int64_t yield_quantity;
    std::string yield_unit, status;
    std::string error;
  } cases[] = {
      {1, 1, "kg", "active", ""},
      {0, 1, "kg", "active", required},
      {1, 0, "kg", "active", required},
      {1, 1, " ", "active", required},
      {1, 1, "kg", " draft", Invalid("unsupported recipe version status")},
      {1, 1, "kg", "", Invalid("unsupported recipe version status")},
  };
  for (const auto& c : cases) {
    domain::inventory::RecipeVersion v;
    v.id = "rv1";
    v.dish_catalog_item_id = "ci1";
    v.name = "Soup v1";
    v.version = c.version;
    v.yield_quantity = c.yield_quantity;
    v.yield_unit = c.yield_unit;
    v.status = c.status;
    NormalizeRecipeVersion(v, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateRecipeVersion(v)), c.error) << c.version << "/" << c.status;
  }
}

// Loss is tested at both accepted ends, 0 and 100, and one step outside each, -1 and 101. The last
// case has a valid loss, so only its zero quantity can fail.
TEST(RecipeTest, LineLossPercentAndQuantity) {
  const std::string message = Invalid("recipe line identity, component, quantity, unit and loss percent are required");
  struct Case {
    int64_t quantity;
    int loss_percent;
    std::string error;
  } cases[] = {
      {1, 0, ""}, {1, 100, ""}, {1, 101, message}, {1, -1, message}, {0, 0, message},
  };
  for (const auto& c : cases) {
    domain::inventory::RecipeLine l;
    l.id = "rl1";
    l.recipe_version_id = "rv1";
    l.catalog_item_id = "ci2";
    l.unit = "g";
    l.quantity = c.quantity;
    l.loss_percent = c.loss_percent;
    NormalizeRecipeLine(l, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateRecipeLine(l)), c.error) << c.quantity << "/" << c.loss_percent;
  }
}

TEST(StopListEntryTest, TakesThePackageRestaurantAndCloudSource) {
  domain::inventory::StopListEntry e;
  e.id = " sl1 ";
  e.catalog_item_id = "ci1";
  // Blanks stand for a missing restaurant here. The package value " R " is padded as well, and the
  // stored result must be trimmed whichever side it came from.
  e.restaurant_id = "  ";
  NormalizeStopListEntry(e, " R ", kAppliedAt);
  EXPECT_EQ(e.restaurant_id, "R");
  EXPECT_EQ(e.source, "cloud");
  EXPECT_EQ(e.updated_at, kAppliedAt);
  EXPECT_EQ(ErrorText(ValidateStopListEntry(e)), "");

  // The opposite situation: restaurant and source are both present, so neither default may replace
  // them and only the padding goes.
  domain::inventory::StopListEntry own;
  own.id = "sl2";
  own.catalog_item_id = "ci1";
  own.restaurant_id = " own ";
  own.source = " edge_overlay_requires_manager_review ";
  NormalizeStopListEntry(own, "R", kAppliedAt);
  EXPECT_EQ(own.restaurant_id, "own");
  EXPECT_EQ(own.source, "edge_overlay_requires_manager_review");
}

// Separates an absent quantity from zero: both are valid, and only a negative number is refused.
TEST(StopListEntryTest, Messages) {
  struct Case {
    const char* name;
    std::string package_restaurant_id;
    std::optional<double> available_quantity;
    std::string error;
  } cases[] = {
      {"no restaurant anywhere", "", std::nullopt,
       Invalid("stop-list id, restaurant_id, catalog_item_id and source are required")},
      {"absent quantity", "R", std::nullopt, ""},
      {"zero quantity", "R", 0.0, ""},
      {"negative quantity", "R", -0.5, Invalid("stop-list available_quantity must be non-negative")},
  };
  for (const auto& c : cases) {
    // restaurant_id stays empty, so the package value decides: "" leaves the entry without a
    // restaurant and fails, while "R" fills it in.
    domain::inventory::StopListEntry e;
    e.id = "sl1";
    e.catalog_item_id = "ci1";
    e.available_quantity = c.available_quantity;
    NormalizeStopListEntry(e, c.package_restaurant_id, kAppliedAt);
    EXPECT_EQ(ErrorText(ValidateStopListEntry(e)), c.error) << c.name;
  }
}

TEST(WarehouseReferenceTest, Messages) {
  domain::inventory::WarehouseReference w;
  w.id = "w1";
  w.name = "Main store";
  // An arbitrary text shows that kind is not limited to a fixed set.
  w.kind = "any kind";
  NormalizeWarehouseReference(w, "R", kAppliedAt);
  EXPECT_EQ(w.restaurant_id, "R");
  EXPECT_EQ(ErrorText(ValidateWarehouseReference(w)), "");
  // restaurant_id already holds "R" from the first pass, so the blank kind is the only cause of
  // the error.
  w.kind = " ";
  NormalizeWarehouseReference(w, "R", kAppliedAt);
  EXPECT_EQ(ErrorText(ValidateWarehouseReference(w)), Invalid("warehouse id, restaurant_id, name and kind are required"));
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
