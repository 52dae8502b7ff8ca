// Master-data upserts against a migrated database: a second write of the
// same key overwrites the row in place, the value rules of single columns,
// the staff deactivation, and the cloud's takeover of edge stop-list rows.
#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"

#include "tarvos/internal/pos/infra/sqlite/currency_store.h"
#include "tarvos/internal/pos/infra/sqlite/kitchen_store.h"
#include "tarvos/internal/pos/infra/sqlite/payment_method_store.h"
#include "tarvos/internal/pos/infra/sqlite/printer_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
using Meta = MasterDataStore::Meta;
namespace catalog = ::tarvos::pos::domain::catalog;
namespace device = ::tarvos::pos::domain::device;
namespace employee = ::tarvos::pos::domain::employee;
namespace floor = ::tarvos::pos::domain::floor;
namespace inventory = ::tarvos::pos::domain::inventory;
namespace menu = ::tarvos::pos::domain::menu;
namespace pricing = ::tarvos::pos::domain::pricing;
namespace restaurant = ::tarvos::pos::domain::restaurant;

// Two packages that write the same key: the first carries a deletion mark
// and an updated-at, the second clears both.
struct Round {
  // Goes into the column the case names as name_column, so "first" or "second" in the row tells
  // which write it holds.
  std::string name;
  // Differs between the rounds so that an update which wrongly replaced the creation time would
  // show.
  TimePoint created_at;
  TimePoint updated_at;
  // Filled by position: cloud version, cloud updated-at, cloud deleted-at, last synced-at.
  Meta meta;
};

// All five times differ (created 08:00, updated 09:00, cloud updated 07:00, cloud deleted 07:30,
// synced 10:00), so a value bound to the wrong column cannot pass by chance.
const Round kFirst{"first", ParseDBTime("2025-01-01T08:00:00Z"), ParseDBTime("2025-01-01T09:00:00Z"),
                   Meta{1, "2025-01-01T07:00:00Z", "2025-01-01T07:30:00Z", "2025-01-01T10:00:00Z"}};
// Both optional marks are absent here, which lets a test tell "cleared by the update" from "kept
// from the first write".
const Round kSecond{"second", ParseDBTime("2025-02-02T08:00:00Z"), ParseDBTime("2025-02-02T09:00:00Z"),
                    Meta{2, std::nullopt, std::nullopt, "2025-02-02T10:00:00Z"}};

// Builds a MasterDataStore on the fixture's database together with the four peer stores its
// constructor needs. The tests write through store_ and read back with plain SQL through Cell and
// Count, so the checks do not depend on the store's own reading code.
class MasterDataStoreTest : public testing::StoreFixture {
 protected:
  // This override hides the base version, so it has to call it itself, and first, because each
  // store below is built on *db_.
  void SetUp() override {
    StoreFixture::SetUp();
    currencies_ = std::make_unique<CurrencyStore>(*db_);
    payment_methods_ = std::make_unique<PaymentMethodStore>(*db_);
    printers_ = std::make_unique<PrinterStore>(*db_);
    kitchen_ = std::make_unique<KitchenStore>(*db_);
    // Takes the peers by dereferencing their pointers, so all four must exist before this line.
    store_ = std::make_unique<MasterDataStore>(*db_, *currencies_, *payment_methods_, *printers_, *kitchen_);
  }

  // One cell of the first row; absent for NULL or no row (reported).
  std::optional<std::string> Cell(const std::string& sql) {
    // Stays empty if the scan fails, so a failed query and a NULL look the same to the caller
    // apart from the reported failure.
    std::optional<std::string> out;
    // Scanning into text lets one helper read every column type; integers come back as "1" and the
    // like, which is why the expectations compare strings.
    auto scanned = db_->QueryRow(ctx_, sql, {}).Scan(out);
    // ADD_FAILURE marks the test as failed but lets it run on, and the SQL in the message shows
    // which query broke.
    if (!scanned) ADD_FAILURE() << sql << ": " << scanned.error().Text();
    return out;
  }

  // Both arguments are pasted into the SQL, so where must be a complete condition; the default 1 =
  // 1 counts every row. If the query fails the result is "?", which equals no expected number.
  std::string Count(const std::string& table, const std::string& where = "1 = 1") {
    return Cell("SELECT COUNT(*) FROM " + table + " WHERE " + where).value_or("?");
  }

  // Members are destroyed in reverse order, so with store_ declared last it goes before the peer
  // stores it was built with. Keep that order.
  std::unique_ptr<CurrencyStore> currencies_;
  std::unique_ptr<PaymentMethodStore> payment_methods_;
  std::unique_ptr<PrinterStore> printers_;
  std::unique_ptr<KitchenStore> kitchen_;
  std::unique_ptr<MasterDataStore> store_;
};

// One representative upsert per record family; each writes id "k1" with the
// round's name (or the column that stands for it) and times.
struct UpsertCase {
  // Shown through SCOPED_TRACE, as it is the sole hint to the failing record family inside the
  // loop.
  std::string label;
  std::string table;
  // "name" for most families; recipe lines use "unit" and stop-list entries "source", since their
  // statements have no name column.
  std::string name_column;
  // False for catalog folders, modifier options, stop-list entries and warehouse references; the
  // creation-time check is skipped for them.
  bool has_created_at;
  // False for catalog folders and modifier options, whose cases set no times at all.
  bool has_updated_at;
  // True for sales points and restaurant sections; it switches the sync checks from last_synced_at
  // to synced_at.
  bool two_sync_columns;  // cloud_version and synced_at only
  // Builds a fresh record from the round on each call, so the second write carries nothing over
  // from the first except the key.
  std::function<Status(MasterDataStore&, const Context&, const Round&)> upsert;
};

// The table of cases for the overwrite test. To cover another family, add an entry whose record
// has id "k1", takes its text and times from the round, and passes r.meta on; the flags must match
// the columns the table really has.
std::vector<UpsertCase> UpsertCases() {
  return {
      {"restaurant", "restaurants", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         restaurant::Restaurant rec;
         rec.id = "k1";
         rec.name = r.name;
         rec.timezone = "Europe/Riga";
         rec.currency = "EUR";
         rec.business_day_mode = "standard";
         rec.business_day_boundary_local_time = "05:00";
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterRestaurant(ctx, rec, r.meta);
       }},
      {"device", "devices", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         device::Device rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.device_code = "POS-1";
         rec.name = r.name;
         rec.type = "pos";
         rec.registered_at = r.created_at;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterDevice(ctx, rec, r.meta);
       }},
      {"role", "roles", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         employee::Role rec;
         rec.id = "k1";
         rec.name = r.name;
         rec.permissions_json = R"({"orders.create":true})";
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterRole(ctx, rec, r.meta);
       }},
      {"employee", "employees", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         employee::Employee rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.role_id = "role-1";
         rec.name = r.name;
         rec.pin_hash = "hash-" + r.name;
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterEmployee(ctx, rec, r.meta);
       }},
      {"table", "tables", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         floor::Table rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.name = r.name;
         rec.seats = 4;
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterTable(ctx, rec, r.meta);
       }},
      {"sales point", "sales_points", "name", true, true, true,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         // The record's own cloud_version and synced_at are left unset; the values checked later
         // come from the round's meta.
         floor::SalesPoint rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.name = r.name;
         rec.is_active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterSalesPoint(ctx, rec, r.meta);
       }},
      {"restaurant section", "restaurant_sections", "name", true, true, true,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         floor::RestaurantSection rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.name = r.name;
         rec.mode = "kitchen_workshop";
         rec.is_active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterRestaurantSection(ctx, rec, r.meta);
       }},
      {"catalog item", "catalog_items", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         catalog::CatalogItem rec;
         rec.id = "k1";
         rec.type = "dish";
         rec.name = r.name;
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterCatalogItem(ctx, rec, r.meta);
       }},
      {"catalog folder", "catalog_folders", "name", false, false, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         catalog::CatalogFolder rec;
         rec.id = "k1";
         rec.name = r.name;
         rec.active = true;
         return s.UpsertMasterCatalogFolder(ctx, rec, r.meta);
       }},
      {"modifier option", "modifier_options", "name", false, false, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         catalog::ModifierOption rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.modifier_group_id = "mg-1";
         rec.name = r.name;
         rec.price_minor = 150;
         rec.active = true;
         return s.UpsertMasterModifierOption(ctx, rec, r.meta);
       }},
      {"menu item", "menu_items", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         menu::MenuItem rec;
         rec.id = "k1";
         rec.catalog_item_id = "ci-1";
         rec.name = r.name;
         rec.price = 1200;
         rec.currency = "EUR";
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterMenuItem(ctx, rec, r.meta);
       }},
      {"tax rule", "tax_rules", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         pricing::TaxRule rec;
         rec.id = "k1";
         rec.tax_profile_id = "tp-1";
         rec.name = r.name;
         rec.kind = "vat";
         rec.mode = "percentage";
         // 2100 basis points are 21 percent.
         rec.rate_basis_points = 2100;
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterTaxRule(ctx, rec, r.meta);
       }},
      {"pricing policy", "pricing_policies", "name", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         pricing::PricingPolicy rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.kind = "discount";
         rec.name = r.name;
         rec.scope = "order";
         rec.amount_kind = "percentage";
         // 1000 basis points are 10 percent, in line with the amount kind "percentage".
         rec.value_basis_points = 1000;
         rec.application_index = 1;
         rec.active = true;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterPricingPolicy(ctx, rec, r.meta);
       }},
      {"recipe line", "recipe_lines", "unit", true, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         inventory::RecipeLine rec;
         rec.id = "k1";
         rec.recipe_version_id = "rv-1";
         rec.catalog_item_id = "ci-2";
         rec.quantity = 3;
         // The round's name stands in for a unit, since the row needs one text that changes
         // between the writes.
         rec.unit = r.name;
         rec.created_at = r.created_at;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterRecipeLine(ctx, rec, r.meta);
       }},
      {"stop-list entry", "stop_lists", "source", false, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         inventory::StopListEntry rec;
         // The conflict key of this table is restaurant and item, not id. Both stay the same
         // across the rounds, and so does the id, so the lookup by 'k1' still finds the row.
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.catalog_item_id = "ci-1";
         rec.source = r.name;
         rec.active = true;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterStopListEntry(ctx, rec, r.meta);
       }},
      {"warehouse reference", "warehouse_reference", "name", false, true, false,
       [](MasterDataStore& s, const Context& ctx, const Round& r) {
         inventory::WarehouseReference rec;
         rec.id = "k1";
         rec.restaurant_id = "rest-1";
         rec.name = r.name;
         rec.kind = "kitchen";
         rec.active = true;
         rec.updated_at = r.updated_at;
         return s.UpsertMasterWarehouseReference(ctx, rec, r.meta);
       }},
  };
}

// Runs each family through both rounds and reads the row back. The key and creation time must come
// from the first round, everything else that is checked from the second.
TEST_F(MasterDataStoreTest, SecondUpsertOverwritesInPlaceKeepingIdAndCreatedAt) {
  for (const auto& c : UpsertCases()) {
    SCOPED_TRACE(c.label);
    // ASSERT leaves the whole test function, so one family that cannot be written also stops the
    // families after it.
    ASSERT_TRUE(c.upsert(*store_, ctx_, kFirst));
    ASSERT_TRUE(c.upsert(*store_, ctx_, kSecond));
    const std::string row = " FROM " + c.table + " WHERE id = 'k1'";
    // One row in the whole table shows that the second write updated the first row instead of
    // adding another.
    EXPECT_EQ(Count(c.table), "1");
    EXPECT_EQ(Cell("SELECT id" + row), "k1");
    EXPECT_EQ(Cell("SELECT " + c.name_column + row), "second");
    if (c.has_updated_at) {
      // Record times are stored with nine fractional digits, so 09:00:00Z reads back as
      // 09:00:00.000000000Z.
      EXPECT_EQ(Cell("SELECT updated_at" + row), "2025-02-02T09:00:00.000000000Z");
    }
    if (c.has_created_at) {
      // This is the first round's time; the second round offered 2025-02-02T08:00:00Z and it must
      // be ignored.
      EXPECT_EQ(Cell("SELECT created_at" + row), "2025-01-01T08:00:00.000000000Z");
    }
    EXPECT_EQ(Cell("SELECT cloud_version" + row), "2");
    if (c.two_sync_columns) {
      // The two-column families store the sync time in the nine-digit form, although the meta gave
      // it without a fraction.
      EXPECT_EQ(Cell("SELECT synced_at" + row), "2025-02-02T10:00:00.000000000Z");
    } else {
      // The second meta has neither mark: both are cleared, not kept.
      EXPECT_EQ(Cell("SELECT cloud_updated_at" + row), std::nullopt);
      EXPECT_EQ(Cell("SELECT cloud_deleted_at" + row), std::nullopt);
      // Here the meta text is stored as it came, without the nine digits that record times get.
      EXPECT_EQ(Cell("SELECT last_synced_at" + row), "2025-02-02T10:00:00Z");
    }
  }
}

// The store does no version check: version 1 written after version 2 replaces it, name included.
// Keeping packages in order is thus left to the caller, and adding a guard to the store would
// change this behaviour.
TEST_F(MasterDataStoreTest, OlderPackageStillWinsWhenItIsWrittenLast) {
  floor::Hall hall;
  hall.id = "h-1";
  hall.restaurant_id = "rest-1";
  hall.name = "newer";
  ASSERT_TRUE(store_->UpsertMasterHall(ctx_, hall, kSecond.meta));
  hall.name = "older";
  ASSERT_TRUE(store_->UpsertMasterHall(ctx_, hall, kFirst.meta));
  EXPECT_EQ(Cell("SELECT name || ':' || cloud_version FROM halls WHERE id = 'h-1'"), "older:1");
}

// Covers the insert path with all meta fields set, where the overwrite test ends with both marks
// cleared. The deletion mark is stored beside the row's data; the row itself stays in the table.
TEST_F(MasterDataStoreTest, FirstUpsertStoresTheMetaDeletionMark) {
  catalog::CatalogTag tag{.id = "tag-1", .name = "Bar", .code = "BAR", .active = false};
  ASSERT_TRUE(store_->UpsertMasterCatalogTag(ctx_, tag, kFirst.meta));
  const std::string row = " FROM catalog_tags WHERE id = 'tag-1'";
  EXPECT_EQ(Cell("SELECT active" + row), "0");
  EXPECT_EQ(Cell("SELECT cloud_version" + row), "1");
  EXPECT_EQ(Cell("SELECT cloud_updated_at" + row), "2025-01-01T07:00:00Z");
  EXPECT_EQ(Cell("SELECT cloud_deleted_at" + row), "2025-01-01T07:30:00Z");
  EXPECT_EQ(Cell("SELECT last_synced_at" + row), "2025-01-01T10:00:00Z");
}

// Link rows have no id; the pair of linked ids is the key. A repeated pair must update its row,
// and a pair that differs in one half must make a new one.
TEST_F(MasterDataStoreTest, LinkRowsKeepTheirKeyAndTakeOnlyTheirOwnColumns) {
  const catalog::CatalogItemTag tag{.catalog_item_id = "ci-1", .tag_id = "tag-1"};
  ASSERT_TRUE(store_->UpsertMasterCatalogItemTag(ctx_, tag, kFirst.meta));
  ASSERT_TRUE(store_->UpsertMasterCatalogItemTag(ctx_, tag, kSecond.meta));
  const std::string tag_row = " FROM catalog_item_tags WHERE catalog_item_id = 'ci-1' AND tag_id = 'tag-1'";
  EXPECT_EQ(Count("catalog_item_tags"), "1");
  EXPECT_EQ(Cell("SELECT cloud_version" + tag_row), "2");
  EXPECT_EQ(Cell("SELECT cloud_deleted_at" + tag_row), std::nullopt);
  EXPECT_EQ(Cell("SELECT last_synced_at" + tag_row), "2025-02-02T10:00:00Z");

  catalog::MenuItemModifierGroup link{.menu_item_id = "mi-1", .modifier_group_id = "mg-1", .sort_order = 1};
  ASSERT_TRUE(store_->UpsertMasterMenuItemModifierGroup(ctx_, link, kFirst.meta));
  // Changes a column outside the key, so the write below has to land on the same row.
  link.sort_order = 5;
  ASSERT_TRUE(store_->UpsertMasterMenuItemModifierGroup(ctx_, link, kSecond.meta));
  // Another group of the same item is a row of its own.
  link.modifier_group_id = "mg-2";
  ASSERT_TRUE(store_->UpsertMasterMenuItemModifierGroup(ctx_, link, kSecond.meta));
  // Three writes, two rows: mg-1 written twice and mg-2 once.
  EXPECT_EQ(Count("menu_item_modifier_groups"), "2");
  const std::string link_row = " FROM menu_item_modifier_groups WHERE menu_item_id = 'mi-1' AND "
                               "modifier_group_id = 'mg-1'";
  // Had the conflict clause skipped the update, this would still read 1.
  EXPECT_EQ(Cell("SELECT sort_order" + link_row), "5");
  EXPECT_EQ(Cell("SELECT cloud_version" + link_row), "2");
}

// Matching is exact: other casing, a leading space, an unknown word and the empty string all end
// up as "available". An unknown status from the cloud therefore puts the item on sale.
TEST_F(MasterDataStoreTest, MenuItemRuntimeStatusKeepsOnlyTheKnownOffSaleStatuses) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {{"hidden", "hidden"},       {"unavailable", "unavailable"}, {"available", "available"},
                        {"Hidden", "available"},    {" hidden", "available"},       {"paused", "available"},
                        {"", "available"}};
  // All cases write the same id, so the first goes through the insert and the rest through the
  // update; the mapping has to hold on both paths.
  for (const auto& c : cases) {
    SCOPED_TRACE("runtime status '" + c.given + "'");
    menu::MenuItem item;
    item.id = "mi-1";
    item.catalog_item_id = "ci-1";
    item.name = "Soup";
    item.currency = "EUR";
    item.runtime_status = c.given;
    ASSERT_TRUE(store_->UpsertMasterMenuItem(ctx_, item, kFirst.meta));
    EXPECT_EQ(Cell("SELECT runtime_status FROM menu_items WHERE id = 'mi-1'"), c.stored);
  }
}

// Checks that an empty string for an optional reference becomes NULL rather than '', and that a
// later write can fill the reference in. The queries use IS NULL, which '' would not satisfy.
TEST_F(MasterDataStoreTest, EmptyOptionalReferencesAreStoredAsNull) {
  menu::MenuItem item;
  item.id = "mi-1";
  item.catalog_item_id = "ci-1";
  item.name = "Soup";
  item.currency = "EUR";
  ASSERT_TRUE(store_->UpsertMasterMenuItem(ctx_, item, kFirst.meta));
  // Count returns "1" only if all three conditions hold in the same row.
  EXPECT_EQ(Count("menu_items", "category_id IS NULL AND tag_id IS NULL AND tax_profile_id IS NULL"), "1");
  item.category_id = "cat-1";
  item.tag_id = "tag-1";
  item.tax_profile_id = "tp-1";
  // Written with the same meta as before: an unchanged cloud version does not stop the update.
  ASSERT_TRUE(store_->UpsertMasterMenuItem(ctx_, item, kFirst.meta));
  EXPECT_EQ(Count("menu_items", "category_id = 'cat-1' AND tag_id = 'tag-1' AND tax_profile_id = 'tp-1'"), "1");

  floor::Table table;
  table.id = "t-1";
  table.restaurant_id = "rest-1";
  table.name = "T1";
  ASSERT_TRUE(store_->UpsertMasterTable(ctx_, table, kFirst.meta));
  // The section id is always text, the hall id NULL when there is none.
  EXPECT_EQ(Count("tables", "hall_id IS NULL AND section_id = ''"), "1");

  floor::RestaurantSection section;
  section.id = "sec-1";
  section.restaurant_id = "rest-1";
  section.name = "Hot";
  section.mode = "kitchen_workshop";
  ASSERT_TRUE(store_->UpsertMasterRestaurantSection(ctx_, section, kFirst.meta));
  // The three references were left at their defaults on the record, and each must reach the row as
  // NULL.
  EXPECT_EQ(Count("restaurant_sections", "hall_id IS NULL AND warehouse_id IS NULL AND access_tag_id IS NULL"), "1");

  catalog::CatalogItem ci;
  ci.id = "ci-1";
  ci.type = "dish";
  ci.name = "Soup";
  ASSERT_TRUE(store_->UpsertMasterCatalogItem(ctx_, ci, kFirst.meta));
  // An expiry that was not set is NULL as well, not some earliest or latest time.
  EXPECT_EQ(Count("catalog_items", "folder_id IS NULL AND validity_expires_at IS NULL"), "1");
  ci.folder_id = "f-1";
  ci.validity_expires_at = ParseDBTime("2025-12-31T23:00:00Z");
  ASSERT_TRUE(store_->UpsertMasterCatalogItem(ctx_, ci, kFirst.meta));
  EXPECT_EQ(Count("catalog_items", "folder_id = 'f-1' AND validity_expires_at = '2025-12-31T23:00:00.000000000Z'"), "1");
  // Beyond the reach of 64-bit nanoseconds, both ways.
  ci.validity_expires_at = ParseDBTime("9999-12-31T00:00:00Z");
  ci.updated_at = ParseDBTime("0001-01-01T00:00:00.000000001Z");  // an update keeps created_at
  // Signed 64-bit nanoseconds counted from 1970 reach about 292 years each way, roughly 1677 to
  // 2262. The years 9999 and 1 would overflow such a count, so times must not pass through one on
  // the way to the row.
  ASSERT_TRUE(store_->UpsertMasterCatalogItem(ctx_, ci, kFirst.meta));
  // The last digit of the year 1 value also shows that single nanoseconds survive the round trip.
  EXPECT_EQ(Count("catalog_items", "validity_expires_at = '9999-12-31T00:00:00.000000000Z' AND "
                                   "updated_at = '0001-01-01T00:00:00.000000001Z'"),
            "1");
}

// Spaces and tabs around the linked id are cut off, and what is then empty is stored as NULL. "
// ci-7" followed by a tab becomes "ci-7", so it can match the catalog item's id.
TEST_F(MasterDataStoreTest, ModifierOptionLinkIsTrimmedAndBlankMeansNone) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;
  };
  const Case cases[] = {{"", std::nullopt}, {"  \t ", std::nullopt}, {"  ci-7\t", "ci-7"}, {"ci-7", "ci-7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("linked id '" + c.given + "'");
    catalog::ModifierOption option;
    option.id = "mo-1";
    option.restaurant_id = "rest-1";
    option.modifier_group_id = "mg-1";
    option.linked_catalog_item_id = c.given;
    option.name = "Extra cheese";
    ASSERT_TRUE(store_->UpsertMasterModifierOption(ctx_, option, kFirst.meta));
    // Cell gives an empty optional for NULL, so a stored '' would differ from std::nullopt and
    // fail here.
    EXPECT_EQ(Cell("SELECT linked_catalog_item_id FROM modifier_options WHERE id = 'mo-1'"), c.stored);
  }
}

// The rule starts with an empty moment, which StoredCalculationMoment replaces on the way in; a
// named moment then goes through unchanged on the update.
TEST_F(MasterDataStoreTest, TaxRuleWithoutMomentIsComputedAfterDiscountsAndSurcharges) {
  pricing::TaxRule rule;
  rule.id = "tr-1";
  rule.tax_profile_id = "tp-1";
  rule.name = "VAT";
  rule.kind = "vat";
  rule.mode = "percentage";
  ASSERT_TRUE(store_->UpsertMasterTaxRule(ctx_, rule, kFirst.meta));
  EXPECT_EQ(Cell("SELECT calculation_moment FROM tax_rules WHERE id = 'tr-1'"), "after_discounts_surcharges");
  rule.calculation_moment = "before_discounts";
  ASSERT_TRUE(store_->UpsertMasterTaxRule(ctx_, rule, kFirst.meta));
  EXPECT_EQ(Cell("SELECT calculation_moment FROM tax_rules WHERE id = 'tr-1'"), "before_discounts");
}

// The record's own version 99 and its 2020 sync time must both lose to the meta. Stop-list entries
// and warehouses follow the opposite rule for the version, so the two must not be unified without
// care.
TEST_F(MasterDataStoreTest, SalesPointTakesTheMetaSyncValuesNotItsOwn) {
  floor::SalesPoint point;
  point.id = "sp-1";
  point.restaurant_id = "rest-1";
  point.name = "Bar";
  point.cloud_version = 99;
  point.synced_at = ParseDBTime("2020-01-01T00:00:00Z");
  ASSERT_TRUE(store_->UpsertMasterSalesPoint(ctx_, point, kFirst.meta));
  const std::string row = " FROM sales_points WHERE id = 'sp-1'";
  EXPECT_EQ(Cell("SELECT cloud_version" + row), "1");
  // The meta's 10:00:00Z, rewritten with nine fractional digits, and not the point's own 2020
  // time.
  EXPECT_EQ(Cell("SELECT synced_at" + row), "2025-01-01T10:00:00.000000000Z");
  // An empty device id is stored as NULL, as with the other optional references.
  EXPECT_EQ(Cell("SELECT edge_node_device_id" + row), std::nullopt);
  point.edge_node_device_id = "node-1";
  ASSERT_TRUE(store_->UpsertMasterSalesPoint(ctx_, point, kFirst.meta));
  EXPECT_EQ(Cell("SELECT edge_node_device_id" + row), "node-1");
}

// Starts each test with four employees of rest-1 and one of rest-2, all marked with values that no
// write would produce by accident, so any touched column shows.
class DeactivateEmployeesTest : public MasterDataStoreTest {
 protected:
  void SetUp() override {
    MasterDataStoreTest::SetUp();
    // e4 is already inactive; o1 belongs to another restaurant.
    for (const auto& [id, restaurant, active] : {std::tuple{"e1", "rest-1", "1"}, {"e2", "rest-1", "1"},
                                                 {"e3", "rest-1", "1"}, {"e4", "rest-1", "0"},
                                                 {"o1", "rest-2", "1"}}) {
      // 'old' stands in updated_at as a marker, not a time; 4 and 'synced' do the same for the
      // sync columns. The active value is pasted without quotes and so goes in as a number.
      Exec(std::string("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at, "
                       "cloud_version, last_synced_at) VALUES ('") +
           id + "', '" + restaurant + "', 'role-1', 'N', " + active +
           ", '2025-01-01T00:00:00Z', 'old', 4, 'synced')");
    }
  }

  // Puts all five employees into one line such as "e1=1:old e2=0:now ", so a single comparison
  // also covers the rows that must not change.
  std::string States() {
    std::string out;
    for (const char* id : {"e1", "e2", "e3", "e4", "o1"}) {
      // In SQL, joining with a NULL gives NULL, so a missing row or a NULL in either column prints
      // as "?". Each entry ends in a space, which is why the expected strings do too.
      out += std::string(id) + "=" +
             Cell(std::string("SELECT active || ':' || updated_at FROM employees WHERE id = '") + id + "'")
                 .value_or("?") +
             " ";
    }
    return out;
  }
};

// The listed e1 and e3 stay untouched, down to their updated_at. e4 was inactive before and still
// gets the new time, so the update covers every unlisted employee of the restaurant, not just the
// active ones.
TEST_F(DeactivateEmployeesTest, KeepsListedEmployeesAndDeactivatesTheRestOfTheRestaurant) {
  ASSERT_TRUE(store_->DeactivateMissingMasterEmployees(ctx_, "rest-1", {"e1", "e3"}, "now"));
  EXPECT_EQ(States(), "e1=1:old e2=0:now e3=1:old e4=0:now o1=1:old ");
  // The cloud's sync columns are not the deactivation's to change.
  EXPECT_EQ(Count("employees", "cloud_version = 4 AND last_synced_at = 'synced'"), "5");
}

// An empty list means that no one is kept; it is not treated as "nothing to do". A caller without
// employee data must not call this with an empty list.
TEST_F(DeactivateEmployeesTest, EmptyKeepListDeactivatesEveryEmployeeOfTheRestaurant) {
  ASSERT_TRUE(store_->DeactivateMissingMasterEmployees(ctx_, "rest-1", {}, "now"));
  EXPECT_EQ(States(), "e1=0:now e2=0:now e3=0:now e4=0:now o1=1:old ");
}

// The restaurant decides which rows can change, the list which of them are spared. o1 matches no
// employee of rest-1, so all four go inactive, while o1 itself stays active because it belongs to
// rest-2.
TEST_F(DeactivateEmployeesTest, KeepListOfAnotherRestaurantsIdsKeepsNoneHere) {
  ASSERT_TRUE(store_->DeactivateMissingMasterEmployees(ctx_, "rest-1", {"o1"}, "now"));
  EXPECT_EQ(States(), "e1=0:now e2=0:now e3=0:now e4=0:now o1=1:old ");
}

// Builds the cloud's stop for ci-1 in rest-1. The quantity is left unset, so the takeover test can
// see an earlier amount being cleared; own_version is empty when the package's version should
// apply.
inventory::StopListEntry CloudStop(const std::string& id, std::optional<int64_t> own_version) {
  inventory::StopListEntry e;
  e.id = id;
  e.restaurant_id = "rest-1";
  e.catalog_item_id = "ci-1";
  e.source = "cloud";
  e.reason = "out of stock";
  e.active = true;
  e.cloud_version = own_version;
  e.updated_at = ParseDBTime("2025-02-02T09:00:00Z");
  return e;
}

// Starts from a row with another id, a quantity of 2.5 and no cloud version, then checks that the
// cloud's entry replaces it instead of standing beside it.
TEST_F(MasterDataStoreTest, CloudStopListEntryTakesOverAnEdgeRowOfTheSameItem) {
  Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, reason, active, "
       "cloud_version, last_synced_at, updated_at) "
       "VALUES ('edge-1', 'rest-1', 'ci-1', 2.5, 'kitchen', 'edge', 1, NULL, '', '2025-01-01T00:00:00Z')");
  // The entry's version is 7 and the package's 2, so the stored number tells which one was used.
  ASSERT_TRUE(store_->UpsertMasterStopListEntry(ctx_, CloudStop("cloud-1", 7), kSecond.meta));
  EXPECT_EQ(Count("stop_lists"), "1");
  const std::string row = " FROM stop_lists WHERE catalog_item_id = 'ci-1'";
  // The id changed from edge-1, so anything that remembers the old id no longer finds this row.
  EXPECT_EQ(Cell("SELECT id" + row), "cloud-1");
  EXPECT_EQ(Cell("SELECT source" + row), "cloud");
  // The 2.5 is gone: a missing quantity overwrites the old one rather than leaving it.
  EXPECT_EQ(Cell("SELECT available_quantity" + row), std::nullopt);
  // The entry's own version wins over the package's.
  EXPECT_EQ(Cell("SELECT cloud_version" + row), "7");
  EXPECT_EQ(Cell("SELECT last_synced_at" + row), "2025-02-02T10:00:00Z");

  ASSERT_TRUE(store_->UpsertMasterStopListEntry(ctx_, CloudStop("cloud-1", std::nullopt), kSecond.meta));
  // Without an own version the package's 2 is taken, not the 7 already in the row.
  EXPECT_EQ(Cell("SELECT cloud_version" + row), "2");
}

// The same version rule as for stop-list entries, on a table keyed by id.
TEST_F(MasterDataStoreTest, WarehouseVersionIsItsOwnElseThePackages) {
  inventory::WarehouseReference w;
  w.id = "w-1";
  w.restaurant_id = "rest-1";
  w.name = "Main";
  w.kind = "main";
  // 9 against the package's 1, so the two sources cannot be confused.
  w.cloud_version = 9;
  ASSERT_TRUE(store_->UpsertMasterWarehouseReference(ctx_, w, kFirst.meta));
  EXPECT_EQ(Cell("SELECT cloud_version FROM warehouse_reference WHERE id = 'w-1'"), "9");
  // Emptying the optional is what triggers the fallback; the stored version then drops from 9 to
  // 2, as nothing compares it with the old one.
  w.cloud_version.reset();
  ASSERT_TRUE(store_->UpsertMasterWarehouseReference(ctx_, w, kSecond.meta));
  EXPECT_EQ(Cell("SELECT cloud_version FROM warehouse_reference WHERE id = 'w-1'"), "2");
}

// Two default tables in one restaurant break a unique rule that the upsert's conflict key does not
// cover, and the failure must arrive as the domain error, not as a bare database one.
TEST_F(MasterDataStoreTest, UniqueConstraintOtherThanTheKeyIsDuplicateResource) {
  floor::Table table;
  table.restaurant_id = "rest-1";
  table.name = "Default";
  table.is_default = true;
  table.active = true;
  // The one-default rule counts only rows the cloud has not deleted.
  table.id = "t-1";
  // Uses the second meta because it has no deletion mark; with the first one the row would count
  // as deleted and the rule would not apply.
  ASSERT_TRUE(store_->UpsertMasterTable(ctx_, table, kSecond.meta));
  // A new id makes this an insert; with t-1 again it would simply update the first row.
  table.id = "t-2";
  auto second = store_->UpsertMasterTable(ctx_, table, kSecond.meta);
  // Must be an ASSERT, since the next line reads error(), which makes sense on a failed result
  // alone.
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(domain::ErrDuplicateResource)) << second.error().Text();
}

// Makes an update and an insert inside one transaction, then fails it, and expects both tables to
// look as before.
TEST_F(MasterDataStoreTest, WritesOfAPackageRollBackWithItsTransaction) {
  Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) "
       "VALUES ('e1', 'rest-1', 'role-1', 'N', 1, '2025-01-01T00:00:00Z', 'old')");
  // The store calls below get in_tx rather than ctx_, as the transaction is tied to that context;
  // with the outer one they would not be part of it.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // A failed write returns at once, but the final checks alone could not tell that apart from
    // the planned abort.
    if (auto st = store_->DeactivateMissingMasterEmployees(in_tx, "rest-1", {}, "now"); !st) return st;
    pricing::TaxProfile profile;
    profile.id = "tp-1";
    profile.name = "Standard";
    if (auto st = store_->UpsertMasterTaxProfile(in_tx, profile, kFirst.meta); !st) return st;
    // Both writes have succeeded by now; returning a failure is what makes WithinTx roll back.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(Count("tax_profiles"), "0");
  // The employee is active again with the 'old' marker, so the update was undone in full and not
  // just its flag.
  EXPECT_EQ(Count("employees", "active = 1 AND updated_at = 'old'"), "1");
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
