/*
 * Runs the inventory store against the fixture's database. Recipe, warehouse and cloud stop rows
 * are planted with raw SQL, since the store has no method that writes them, while edge stops go
 * through the store's own upsert. Results are then read back through the store, so the stop-list
 * tests exercise the write guard, the list and the blocking query together. Many planted rows are
 * decoys that would win if one filter or sort key were dropped. The last test repeats an edge
 * write inside a transaction that is made to fail.
 */
#include "tarvos/internal/pos/infra/sqlite/inventory_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
namespace inventory = ::tarvos::pos::domain::inventory;

using testing::At;

using testing::Ids;

// Fixed to restaurant r1 and item ci1, so it meets the same unique key as a cloud stop planted for
// ci1 and takes the conflict path. The cloud fields stay at their defaults because the upsert does
// not read them.
inventory::StopListEntry Edge(const std::string& id, bool active, std::optional<double> quantity = std::nullopt,
                              std::optional<std::string> reason = std::nullopt, TimePoint at = At(9, 0)) {
  inventory::StopListEntry e;
  e.id = id;
  e.restaurant_id = "r1";
  e.catalog_item_id = "ci1";
  e.available_quantity = quantity;
  e.source = std::string(inventory::kStopListSourceEdgeOverlay);
  e.reason = std::move(reason);
  e.active = active;
  e.updated_at = at;
  return e;
}

// Helpers for planting rows and for asking the two questions the stop-list tests keep repeating:
// what is stored, and is the item blocked.
class InventoryStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so control comes back here.
    // Stopping now avoids dereferencing a database that may not have been opened.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<InventoryStore>(*db_);
  }

  // The deleted argument is pasted in as SQL, so a timestamp must bring its own single quotes,
  // while NULL goes bare. active is an int so that a test can store a flag such as 2. updated_at
  // is always 'junk', to show what an unparsable time reads as.
  void Version(const std::string& id, const std::string& item, int version, int active = 1,
               const std::string& status = "active", const std::string& deleted = "NULL") {
    Exec("INSERT INTO recipe_versions (id, dish_catalog_item_id, version, name, status, yield_quantity, yield_unit, "
         "active, created_at, updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
         "VALUES ('" + id + "', '" + item + "', " + std::to_string(version) + ", 'Recipe " + id + "', '" + status +
         "', 2, 'pcs', " + std::to_string(active) +
         ", '2025-03-01T05:00:00Z', 'junk', 4, '2025-03-01T04:00:00Z', " + deleted + ", '2025-03-01T04:30:00Z')");
  }

  // The item id is derived from the line id, so line l-early uses item ci-l-early. last_synced_at
  // is left out of the insert on purpose.
  void Line(const std::string& id, const std::string& version, const std::string& created_at,
            const std::string& deleted = "NULL") {
    Exec("INSERT INTO recipe_lines (id, recipe_version_id, catalog_item_id, quantity, unit, loss_percent, "
         "created_at, updated_at, cloud_version, cloud_deleted_at) VALUES ('" + id + "', '" + version +
         "', 'ci-" + id + "', 150, 'g', 5, '" + created_at + "', '2025-03-01T06:00:00Z', 3, " + deleted + ")");
  }

  // A stop set by the cloud.
  void CloudStop(const std::string& id, const std::string& item, int active, const std::string& quantity,
                 const std::string& deleted = "NULL", const std::string& updated_at = "2025-03-01T08:00:00Z",
                 const std::string& restaurant = "r1") {
    // Every row gets cloud version 7, which is what makes it cloud-owned for the upsert guard, and
    // fixed reason and sync values that tests compare to prove a row was left untouched. quantity
    // and deleted are raw SQL.
    Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, reason, active, "
         "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at, updated_at) VALUES ('" + id + "', '" +
         restaurant + "', '" + item + "', " + quantity + ", 'cloud', 'sold out', " + std::to_string(active) +
         ", 7, '2025-03-01T07:00:00Z', " + deleted + ", '2025-03-01T07:30:00Z', '" + updated_at + "')");
  }

  void Warehouse(const std::string& id, const std::string& restaurant, int is_default, int active = 1,
                 const std::string& deleted = "NULL") {
    Exec("INSERT INTO warehouse_reference (id, restaurant_id, name, kind, is_default, active, cloud_version, "
         "cloud_deleted_at, updated_at) VALUES ('" + id + "', '" + restaurant + "', 'Store " + id + "', 'kitchen', " +
         std::to_string(is_default) + ", " + std::to_string(active) + ", NULL, " + deleted +
         ", '2025-03-01T06:00:00Z')");
  }

  // Goes through the list and not the blocking read, because the list also returns inactive
  // entries. A row deleted in the cloud stays invisible to it.
  inventory::StopListEntry Stored(const std::string& item = "ci1") {
    auto rows = store_->ListStopListEntries(ctx_, "r1");
    EXPECT_TRUE(rows) << rows.error().Text();
    for (const auto& e : *rows) {
      if (e.catalog_item_id == item) return e;
    }
    ADD_FAILURE() << "no entry for " << item;
    return {};
  }

  // ErrNotFound is the only error accepted as "not blocked"; any other error is reported as a test
  // failure instead of passing for a free item.
  bool Blocked(const std::string& item = "ci1") {
    auto got = store_->GetBlockingStopListEntry(ctx_, "r1", item);
    if (!got) {
      EXPECT_TRUE(got.error().Is(domain::ErrNotFound)) << got.error().Text();
    }
    return got.has_value();
  }

  std::unique_ptr<InventoryStore> store_;
};

TEST_F(InventoryStoreTest, RecipeVersionReadsSkipDeletedOnes) {
  Version("rv1", "ci1", 1);
  // Shares the item with rv1 and is active, so deletion is the only thing that hides it.
  Version("rv-del", "ci1", 9, 1, "active", "'2025-03-01T00:00:00Z'");
  auto got = store_->GetRecipeVersion(ctx_, "rv1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->dish_catalog_item_id, "ci1");
  EXPECT_EQ(got->version, 1);
  EXPECT_EQ(got->yield_quantity, 2);
  EXPECT_TRUE(got->active);
  EXPECT_EQ(got->cloud_version, 4);
  EXPECT_EQ(got->cloud_updated_at, "2025-03-01T04:00:00Z");
  EXPECT_FALSE(got->cloud_deleted_at.has_value());
  EXPECT_EQ(got->last_synced_at, "2025-03-01T04:30:00Z");
  EXPECT_EQ(got->created_at, ParseDBTime("2025-03-01T05:00:00Z"));
  // The stored text was 'junk': the read still succeeds and the time falls back to the zero value.
  EXPECT_EQ(got->updated_at, kZeroTime);

  // A deleted version and one that never existed must look the same to the caller.
  for (const char* id : {"rv-del", "nope"}) {
    auto missing = store_->GetRecipeVersion(ctx_, id);
    ASSERT_FALSE(missing) << id;
    EXPECT_TRUE(missing.error().Is(domain::ErrNotFound)) << id;
  }
}

// Versions 4 to 7 of ci1 each fail one condition: deleted, draft, switched off, and a flag of 2
// instead of 1. Version 8 belongs to another item. That leaves 2 and 3, so 3 wins, and dropping
// any single condition would let a higher number through.
TEST_F(InventoryStoreTest, TheActiveRecipeIsTheHighestLiveActiveVersion) {
  Version("v2", "ci1", 2);
  Version("v3", "ci1", 3);
  Version("v4-deleted", "ci1", 4, 1, "active", "'2025-03-01T00:00:00Z'");
  Version("v5-draft", "ci1", 5, 1, "draft");
  Version("v6-off", "ci1", 6, 0);
  Version("v7-flag2", "ci1", 7, 2);
  Version("other", "ci2", 8);
  auto got = store_->GetActiveRecipeVersionByCatalogItem(ctx_, "ci1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "v3");

  // A lone draft is not offered as a substitute for an active recipe.
  Version("only-draft", "ci3", 1, 1, "draft");
  auto none = store_->GetActiveRecipeVersionByCatalogItem(ctx_, "ci3");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(domain::ErrNotFound));
}

TEST_F(InventoryStoreTest, RecipeLinesComeOldestFirstWithoutDeletedOnes) {
  // Planted before the earlier line, so returning rows in insertion order would fail the test.
  Line("l-late", "v1", "2025-03-01T09:00:00Z");
  Line("l-early", "v1", "2025-03-01T04:00:00Z");
  Line("l-gone", "v1", "2025-03-01T05:00:00Z", "'2025-03-01T06:00:00Z'");
  Line("l-other", "v2", "2025-03-01T05:00:00Z");
  auto got = store_->ListRecipeLines(ctx_, "v1");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(Ids(*got), (std::vector<std::string>{"l-early", "l-late"}));
  EXPECT_EQ((*got)[0].catalog_item_id, "ci-l-early");
  EXPECT_EQ((*got)[0].quantity, 150);
  EXPECT_EQ((*got)[0].loss_percent, 5);
  EXPECT_EQ((*got)[0].cloud_version, 3);
  // Line stores no sync time, and the reader turns that into an empty string.
  EXPECT_EQ((*got)[0].last_synced_at, "");
  // An unknown version is a success with no lines, unlike the single-row reads.
  auto none = store_->ListRecipeLines(ctx_, "v9");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(InventoryStoreTest, BlockingRule) {
  struct Case {
    const char* name;
    int active;
    const char* quantity;
    const char* deleted;
    bool want_blocked;
  };
  // Each row changes one part of the rule. The 0.5 case fixes the boundary just above zero, and
  // the flag 2 case shows that active is compared with 1 and not merely tested for non-zero.
  const Case cases[] = {
      {"active without quantity", 1, "NULL", "NULL", true},
      {"active at zero", 1, "0.0", "NULL", true},
      {"active below zero", 1, "-2", "NULL", true},
      {"active with a fraction left", 1, "0.5", "NULL", false},
      {"inactive at zero", 0, "0", "NULL", false},
      {"flag 2 at zero", 2, "0", "NULL", false},
      {"deleted in the cloud", 1, "0", "'2025-03-01T00:00:00Z'", false},
  };
  for (const auto& c : cases) {
    // The table allows one row per restaurant and item, so the previous case has to go before the
    // next insert.
    Exec("DELETE FROM stop_lists");
    CloudStop("s1", "ci1", c.active, c.quantity, c.deleted);
    EXPECT_EQ(Blocked(), c.want_blocked) << c.name;
  }
  // Another restaurant's stop does not block this one.
  Exec("DELETE FROM stop_lists");
  // This stop has no quantity and would block its own restaurant. It stays in place while r1 gets
  // a stop for the same item below, which works because the unique key is the pair.
  CloudStop("s-r2", "ci1", 1, "NULL", "NULL", "2025-03-01T08:00:00Z", "r2");
  EXPECT_FALSE(Blocked());

  // The blocking entry comes back whole.
  CloudStop("s1", "ci1", 1, "NULL");
  auto got = store_->GetBlockingStopListEntry(ctx_, "r1", "ci1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "s1");
  EXPECT_EQ(got->source, "cloud");
  EXPECT_EQ(got->reason, "sold out");
  EXPECT_FALSE(got->available_quantity.has_value());
  EXPECT_EQ(got->cloud_version, 7);
  EXPECT_EQ(got->cloud_updated_at, "2025-03-01T07:00:00Z");
  EXPECT_EQ(got->last_synced_at, "2025-03-01T07:30:00Z");
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T08:00:00Z"));
  // The domain type's own check must agree with the SQL condition that selected the entry.
  EXPECT_TRUE(got->BlocksSale());
}

TEST_F(InventoryStoreTest, AnInactiveEdgeEntryCannotLiftAnActiveCloudStop) {
  CloudStop("s-cloud", "ci1", 1, "NULL");
  // The call reports success although the guard leaves the row alone. Id, quantity and reason all
  // differ from the stored ones, so even a partial update would show up below.
  ASSERT_TRUE(store_->UpsertLocalStopListEntry(ctx_, Edge("s-edge", false, 5.0, "back in stock")));
  auto row = Stored();
  EXPECT_EQ(row.id, "s-cloud");
  EXPECT_EQ(row.source, "cloud");
  EXPECT_EQ(row.reason, "sold out");
  EXPECT_TRUE(row.active);
  EXPECT_FALSE(row.available_quantity.has_value());
  EXPECT_EQ(row.cloud_version, 7);
  EXPECT_EQ(row.last_synced_at, "2025-03-01T07:30:00Z");
  EXPECT_EQ(row.updated_at, ParseDBTime("2025-03-01T08:00:00Z"));
  EXPECT_TRUE(Blocked());
}

TEST_F(InventoryStoreTest, AnActiveEdgeEntryTakesOverACloudStopAndALaterInactiveOneLiftsIt) {
  CloudStop("s-cloud", "ci1", 1, "NULL");
  // The guard only stops inactive entries, so this active one replaces the cloud row and clears
  // its cloud version.
  ASSERT_TRUE(store_->UpsertLocalStopListEntry(ctx_, Edge("s-edge", true, std::nullopt, "fridge broke", At(9, 0))));
  auto row = Stored();
  EXPECT_EQ(row.id, "s-edge");
  EXPECT_EQ(row.source, inventory::kStopListSourceEdgeOverlay);
  EXPECT_EQ(row.reason, "fridge broke");
  EXPECT_FALSE(row.cloud_version.has_value());
  EXPECT_FALSE(row.cloud_updated_at.has_value());
  EXPECT_EQ(row.last_synced_at, "");
  EXPECT_EQ(row.updated_at, ParseDBTime("2025-03-01T09:00:00Z"));
  EXPECT_TRUE(Blocked());

  // The stored row is still active, but its cloud_version is now NULL, so the guard no longer
  // applies and the stop can be lifted.
  ASSERT_TRUE(store_->UpsertLocalStopListEntry(ctx_, Edge("s-edge-2", false, std::nullopt, std::nullopt, At(9, 30))));
  row = Stored();
  EXPECT_EQ(row.id, "s-edge-2");
  EXPECT_FALSE(row.active);
  // The missing reason overwrites "fridge broke"; the upsert does not keep old values where the
  // new entry has none.
  EXPECT_FALSE(row.reason.has_value());
  EXPECT_EQ(row.updated_at, ParseDBTime("2025-03-01T09:30:00Z"));
  EXPECT_FALSE(Blocked());
}

TEST_F(InventoryStoreTest, EdgeWritesOverRowsTheGuardDoesNotProtect) {
  struct Case {
    const char* name;
    int stored_active;
    const char* deleted;
    bool edge_active;
  };
  // The guard needs an active stored row and an inactive incoming one together. The first and
  // third cases break the first half, the second breaks the other half.
  const Case cases[] = {
      {"inactive cloud row lifted again", 0, "NULL", false},
      {"deleted active cloud row revived by the edge", 1, "'2025-03-01T00:00:00Z'", true},
      {"inactive cloud row stopped by the edge", 0, "NULL", true},
  };
  for (const auto& c : cases) {
    Exec("DELETE FROM stop_lists");
    // Stored and incoming quantities are both zero, so the active flag alone decides whether the
    // item ends up blocked.
    CloudStop("s-cloud", "ci1", c.stored_active, "0", c.deleted);
    ASSERT_TRUE(store_->UpsertLocalStopListEntry(ctx_, Edge("s-edge", c.edge_active, 0.0))) << c.name;
    auto row = Stored();
    EXPECT_EQ(row.id, "s-edge") << c.name;
    EXPECT_EQ(row.active, c.edge_active) << c.name;
    EXPECT_FALSE(row.cloud_version.has_value()) << c.name;
    // For the deleted case this shows the upsert clearing the deletion mark. Without that, Stored
    // would not find the row at all.
    EXPECT_FALSE(row.cloud_deleted_at.has_value()) << c.name;
    EXPECT_EQ(row.last_synced_at, "") << c.name;
    EXPECT_EQ(Blocked(), c.edge_active) << c.name;
  }
  // A first edge write inserts the row.
  Exec("DELETE FROM stop_lists");
  // Active but with 2.5 left, so the entry is stored and listed without blocking the sale.
  ASSERT_TRUE(store_->UpsertLocalStopListEntry(ctx_, Edge("s-new", true, 2.5)));
  auto row = Stored();
  EXPECT_EQ(row.id, "s-new");
  EXPECT_EQ(row.available_quantity, 2.5);
  EXPECT_FALSE(Blocked());
}

// s-new at 10:00 leads and s-old at 06:00 ends the list. s-a and s-b share 08:00, so the item id
// decides and ci-a comes first although it was inserted second. s-gone at 11:00 and s-r2 at 12:00
// would top the list if the deletion or restaurant filter were lost.
TEST_F(InventoryStoreTest, ListsLiveEntriesMostRecentlyChangedFirst) {
  CloudStop("s-b", "ci-b", 1, "NULL", "NULL", "2025-03-01T08:00:00Z");
  CloudStop("s-a", "ci-a", 0, "NULL", "NULL", "2025-03-01T08:00:00Z");
  CloudStop("s-new", "ci-c", 1, "3", "NULL", "2025-03-01T10:00:00Z");
  CloudStop("s-old", "ci-d", 1, "NULL", "NULL", "2025-03-01T06:00:00Z");
  CloudStop("s-gone", "ci-e", 1, "NULL", "'2025-03-01T00:00:00Z'", "2025-03-01T11:00:00Z");
  CloudStop("s-r2", "ci-f", 1, "NULL", "NULL", "2025-03-01T12:00:00Z", "r2");
  auto got = store_->ListStopListEntries(ctx_, "r1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"s-new", "s-a", "s-b", "s-old"}));
  // Index 1 is s-a, an inactive entry that must still be listed.
  EXPECT_FALSE((*got)[1].active);
  EXPECT_EQ((*got)[0].available_quantity, 3.0);
}

TEST_F(InventoryStoreTest, WarehouseReads) {
  // Two defaults on purpose, with the larger id inserted first, so w1 can only win through the
  // ordering by id.
  Warehouse("w2", "r1", 1);
  Warehouse("w1", "r1", 1);
  // This and w0-gone sort before w1, so either would be returned if its filter were missing.
  Warehouse("w0-off", "r1", 1, 0);
  Warehouse("w0-gone", "r1", 1, 1, "'2025-03-01T00:00:00Z'");
  Warehouse("w3", "r1", 0);
  Warehouse("w9", "r2", 0);

  auto def = store_->GetDefaultWarehouseReference(ctx_, "r1");
  ASSERT_TRUE(def) << def.error().Text();
  EXPECT_EQ(def->id, "w1");
  EXPECT_TRUE(def->is_default);
  EXPECT_TRUE(def->active);
  EXPECT_FALSE(def->cloud_version.has_value());
  EXPECT_EQ(def->last_synced_at, "");
  EXPECT_EQ(def->updated_at, ParseDBTime("2025-03-01T06:00:00Z"));

  auto w3 = store_->GetWarehouseReference(ctx_, "r1", "w3");
  ASSERT_TRUE(w3) << w3.error().Text();
  EXPECT_EQ(w3->name, "Store w3");
  EXPECT_EQ(w3->kind, "kitchen");
  EXPECT_FALSE(w3->is_default);

  struct Missing {
    const char* restaurant;
    const char* id;
  };
  // Four ways to be missing: inactive, deleted, owned by r2, and never stored. All must give the
  // same error.
  for (const auto& m : {Missing{"r1", "w0-off"}, Missing{"r1", "w0-gone"}, Missing{"r1", "w9"}, Missing{"r1", "x"}}) {
    auto got = store_->GetWarehouseReference(ctx_, m.restaurant, m.id);
    ASSERT_FALSE(got) << m.id;
    EXPECT_TRUE(got.error().Is(domain::ErrNotFound)) << m.id;
  }
  // r2 does have the live warehouse w9, but it is not a default and must not be offered as one.
  auto no_default = store_->GetDefaultWarehouseReference(ctx_, "r2");
  ASSERT_FALSE(no_default);
  EXPECT_TRUE(no_default.error().Is(domain::ErrNotFound));
}

TEST_F(InventoryStoreTest, LocalStopRollsBackWithTheTransaction) {
  // Inactive, so the guard lets the edge entry overwrite it and there are real column changes to
  // undo.
  CloudStop("s-cloud", "ci1", 0, "NULL");
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The store has to be given in_tx and not ctx_, because the context decides which transaction
    // the write belongs to.
    if (auto st = store_->UpsertLocalStopListEntry(in_tx, Edge("s-edge", true)); !st) return st;
    // Reads the uncommitted stop through the same transaction. If it were not visible, its error
    // would be returned and the text check for "abort" below would fail.
    auto seen = store_->GetBlockingStopListEntry(in_tx, "r1", "ci1");
    if (!seen) return ::platform::Fail(seen.error());
    // Returning a failure is what makes WithinTx roll back, and the error must reach the caller
    // unchanged.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  auto row = Stored();
  EXPECT_EQ(row.id, "s-cloud");
  // The upsert had set this to NULL, so seeing 7 again proves that the old row was restored, not
  // just that the new id is gone.
  EXPECT_EQ(row.cloud_version, 7);
  EXPECT_FALSE(Blocked());
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
