/*
 * Pins down when a stop-list entry blocks a sale and how its JSON form treats absent, zero and
 * unknown data. The blocking rule runs through a table of cases, while the JSON tests build one
 * entry and inspect its keys. The recurring point is that an absent quantity and a zero quantity
 * both block, yet are written differently.
 */
#include "tarvos/internal/pos/domain/inventory/stop_list.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::inventory {
namespace {

TEST(StopListEntry, BlocksSaleOnlyWhenActiveLiveAndExhausted) {
  struct Case {
    const char* name;
    bool active;
    std::optional<double> quantity;
    std::optional<std::string> deleted;
    bool want;
  };
  // The first five rows vary only the quantity of a live entry. The last two would block by
  // quantity alone, so they prove that being inactive or deleted by the cloud overrides it.
  const Case cases[] = {
      {"no quantity", true, std::nullopt, std::nullopt, true},
      {"zero", true, 0.0, std::nullopt, true},
      {"negative", true, -1.0, std::nullopt, true},
      {"fraction left", true, 2.5, std::nullopt, false},
      {"tiny fraction left", true, 0.001, std::nullopt, false},
      {"inactive", false, std::nullopt, std::nullopt, false},
      {"deleted by the cloud", true, 0.0, "2025-03-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    StopListEntry e;
    e.active = c.active;
    e.available_quantity = c.quantity;
    e.cloud_deleted_at = c.deleted;
    EXPECT_EQ(e.BlocksSale(), c.want) << c.name;
  }
}

TEST(StopListEntryJSON, LeavesOutAbsentCloudFieldsOfANodeEntry) {
  StopListEntry e;
  e.id = "s1";
  e.catalog_item_id = "c1";
  e.source = std::string(kStopListSourceEdgeOverlay);
  e.active = true;
  auto j = e.ToJSON();
  for (auto key : {"available_quantity", "reason", "cloud_version", "cloud_updated_at", "cloud_deleted_at",
                   "last_synced_at"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }

  // A zero quantity is a value, not an absence.
  e.available_quantity = 0.0;
  // Version 0 must be written as well: presence decides, not the number.
  e.cloud_version = 0;
  j = e.ToJSON();
  EXPECT_EQ(j["available_quantity"], 0.0);
  EXPECT_EQ(j["cloud_version"], 0);

  auto back = StopListEntry::FromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->available_quantity, 0.0);
  EXPECT_EQ(back->cloud_version, 0);
  // The entry still blocks after the round trip, as active and the zero quantity both came back.
  EXPECT_TRUE(back->BlocksSale());
}

TEST(InventoryJSON, RefusesAnUnknownField) {
  auto j = StopListEntry{}.ToJSON();
  // A near miss for available_quantity: accepting it silently would lose the amount and leave the
  // entry without a quantity.
  j["quantity"] = 1;
  auto got = StopListEntry::FromJSON(j);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::inventory
