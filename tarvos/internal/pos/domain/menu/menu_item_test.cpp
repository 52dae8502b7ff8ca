/*
 * Pins the exact JSON text of a menu item, the stop-list rules and strict reading. Most cases
 * start from a plain item without any of the fields filled when read, so each key that appears
 * beyond it comes from what the test set.
 */
#include "tarvos/internal/pos/domain/menu/menu_item.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::menu {
namespace {

MenuItem Plain() {
  MenuItem m;
  m.id = "m1";
  m.catalog_item_id = "ci1";
  m.name = "Tea";
  m.price = 15000;
  m.currency = "RUB";
  m.active = true;
  // Both times share one parsed value, a whole second, so the expected text has no fraction.
  m.created_at = m.updated_at = *::platform::clock::ParseRFC3339("2025-03-01T10:00:00Z");
  return m;
}

// Compares the marshalled text, which pins the order of the keys as well as their absence.
TEST(MenuItemJSONTest, PlainItemLeavesReadFieldsOut) {
  EXPECT_EQ(wire::Marshal(Plain().ToJSON()),
            R"({"id":"m1","catalog_item_id":"ci1","name":"Tea","price":15000,"currency":"RUB","active":true,)"
            R"("created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T10:00:00Z"})");
}

TEST(MenuItemJSONTest, SingleUnitFlagOnlyWhenTrue) {
  MenuItem m = Plain();
  m.single_unit_per_line = true;
  EXPECT_EQ(m.ToJSON()["single_unit_per_line"], true);
  m.single_unit_per_line = false;
  EXPECT_FALSE(m.ToJSON().contains("single_unit_per_line"));
}

// Each case runs from an entry state to the fields and then to the JSON keys, covering both sides
// of the 0 limit.
TEST(MenuItemStopListTest, EntryStates) {
  struct Case {
    const char* name;
    bool entry_active;
    std::optional<double> quantity;
    bool want_blocked;
    std::optional<double> want_quantity;
  };
  const Case cases[] = {
      {"inactive entry keeps no quantity", false, 3.0, false, std::nullopt},
      {"no quantity blocks", true, std::nullopt, true, std::nullopt},
      {"quantity left", true, 2.5, false, 2.5},
      {"quantity 0 blocks", true, 0.0, true, 0.0},
      {"negative quantity blocks", true, -1.0, true, -1.0},
  };
  for (const auto& c : cases) {
    MenuItem m = Plain();
    m.ApplyStopListEntry(true, std::nullopt);  // an earlier state must not leak
    // Runs over an item already blocked by the call above. With the inactive entry and quantity 3,
    // the block must go and the 3 must not be carried over.
    m.ApplyStopListEntry(c.entry_active, c.quantity);
    wire::Json j = m.ToJSON();
    if (!c.entry_active) {
      // An inactive entry must leave the same text as an item that never had one. The checks below
      // expect an active entry, hence the continue.
      EXPECT_EQ(wire::Marshal(j), wire::Marshal(Plain().ToJSON())) << c.name;
      continue;
    }
    EXPECT_EQ(j["stop_list_active"], true) << c.name;
    EXPECT_EQ(j.contains("stop_list_blocked"), c.want_blocked) << c.name;
    // Stops the test on a mismatch, because reading a number from a missing key below would fail.
    ASSERT_EQ(j.contains("stop_list_available_quantity"), c.want_quantity.has_value()) << c.name;
    if (c.want_quantity) {
      // 2.5, 0 and -1 are exact as doubles, so plain equality is enough.
      EXPECT_EQ(j["stop_list_available_quantity"].get<double>(), *c.want_quantity) << c.name;
    }
  }
  // Key order: the three stop-list keys sit between runtime status and active.
  MenuItem m = Plain();
  m.ApplyStopListEntry(true, 2.5);
  EXPECT_EQ(wire::Marshal(m.ToJSON()),
            R"({"id":"m1","catalog_item_id":"ci1","name":"Tea","price":15000,"currency":"RUB",)"
            R"("stop_list_active":true,"stop_list_available_quantity":2.5,"active":true,)"
            R"("created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T10:00:00Z"})");
}

TEST(MenuItemJSONTest, FilledItemRoundTrips) {
  MenuItem m = Plain();
  m.category_id = "cat1";
  m.tag_id = "tag1";
  m.item_type = "dish";
  m.tax_profile_id = "tp1";
  m.runtime_status = std::string(kRuntimeStatusHidden);
  // Positional values follow the field order of the struct: not required, minimum 0, maximum 0 for
  // no limit, active, no options. Reordering the struct would change their meaning.
  MenuItemModifierGroup group{"mg1", "r1", "Sugar", false, 0, 0, true, {}};
  EXPECT_FALSE(group.ToJSON().contains("options"));
  // One option costs 2000 and the other 0, so a free option goes through the round trip too.
  group.options = {{"mo1", "r1", "mg1", "Honey", 2000, true}, {"mo2", "r1", "mg1", "Sugar", 0, true}};
  m.modifier_groups = {group};
  m.ApplyStopListEntry(true, 4.0);

  auto back = MenuItem::FromJSON(m.ToJSON());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  ASSERT_EQ(back->modifier_groups.size(), 1u);
  EXPECT_EQ(back->modifier_groups[0].options[0].price_minor, 2000);
  EXPECT_EQ(back->stop_list_available_quantity, 4.0);
  // Equal text on the second writing shows that no member was lost, including those the checks
  // above don't look at.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(m.ToJSON()));
}

TEST(MenuItemJSONTest, StrictDecodingReachesNestedOptions) {
  // The key that no reader names, linked_catalog_item_id, sits two levels down, so the error has
  // to travel from the option through the group to the item.
  auto got = wire::Unmarshal<MenuItem>(
      R"({"id":"m1","modifier_groups":[{"id":"mg1","options":[{"id":"mo1","linked_catalog_item_id":"x"}]}]})");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::menu
