/*
 * Runs CatalogStore on the fixture's database: each test inserts rows as SQL text, reads them back
 * through store_, and compares the domain structs, their order or the kind of error. The insert
 * helpers fill the columns the tests care about and leave the others to the schema's defaults;
 * tests that need further columns or a NULL the helpers do not offer write their own INSERT. Reads
 * use ctx_, except inside the transaction callback, which has to pass on the context it was given.
 */
#include "tarvos/internal/pos/infra/sqlite/catalog_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/wire.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;

using testing::Ids;

// Renders a nullable text value for the INSERT helpers: a value gets quotes, nullopt becomes the
// bare keyword NULL. Nothing is escaped, so test values must not contain a single quote.
std::string Quote(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }

// Here testing:: means the store's own nested testing namespace, which hides GoogleTest's
// ::testing.
class CatalogStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the next line could dereference a db_ that was not set up.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<CatalogStore>(*db_);
  }

  void CatalogItem(const std::string& id, const std::string& created_at = "2025-03-01T05:00:00Z",
                   const std::string& type = "dish", int single_unit = 0) {
    Exec("INSERT INTO catalog_items (id, type, name, sku, base_unit, accounting_category, single_unit_per_line, "
         "created_at, updated_at) VALUES ('" + id + "', '" + type + "', 'Item " + id + "', 'SKU-" + id +
         "', 'pcs', 'food', " + std::to_string(single_unit) + ", '" + created_at + "', '2025-03-01T06:00:00Z')");
  }

  // Inserts a menu item at a fixed price of 15000. Passing nullopt as runtime_status stores a
  // NULL, which lets a test reach the query's fallback to 'available'.
  void MenuItem(const std::string& id, const std::string& catalog_item_id,
                const std::string& created_at = "2025-03-01T05:00:00Z",
                const std::optional<std::string>& runtime_status = "available") {
    Exec("INSERT INTO menu_items (id, catalog_item_id, name, price, currency, runtime_status, created_at, "
         "updated_at) VALUES ('" + id + "', '" + catalog_item_id + "', 'Menu " + id + "', 15000, 'RUB', " +
         Quote(runtime_status) + ", '" + created_at + "', '2025-03-01T06:00:00Z')");
  }

  // min_count is pasted in as raw SQL, not as a number, so that a test can store text there and
  // make the row unreadable. The group is always required, with a max_count of 3.
  void Group(const std::string& id, const std::string& name, int active = 1, const std::string& min_count = "0") {
    Exec("INSERT INTO modifier_groups (id, restaurant_id, name, required, min_count, max_count, active) VALUES ('" +
         id + "', 'r1', '" + name + "', 1, " + min_count + ", 3, " + std::to_string(active) + ")");
  }

  void Link(const std::string& menu_item_id, const std::string& group_id, int sort_order) {
    Exec("INSERT INTO menu_item_modifier_groups (menu_item_id, modifier_group_id, sort_order) VALUES ('" +
         menu_item_id + "', '" + group_id + "', " + std::to_string(sort_order) + ")");
  }

  void Option(const std::string& id, const std::string& group_id, const std::string& name, int active = 1,
              const std::optional<std::string>& linked = std::nullopt) {
    Exec("INSERT INTO modifier_options (id, restaurant_id, modifier_group_id, linked_catalog_item_id, name, "
         "price_minor, active) VALUES ('" + id + "', 'r1', '" + group_id + "', " + Quote(linked) + ", '" + name +
         "', 2000, " + std::to_string(active) + ")");
  }

  // quantity and deleted are raw SQL fragments: pass NULL or a number for the first, and NULL or a
  // timestamp with its own quotes for the second.
  void Stop(const std::string& id, const std::string& restaurant, const std::string& catalog_item_id, int active,
            const std::string& quantity, const std::string& deleted = "NULL") {
    Exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, active, "
         "cloud_deleted_at, updated_at) VALUES ('" + id + "', '" + restaurant + "', '" + catalog_item_id + "', " +
         quantity + ", 'cloud', " + std::to_string(active) + ", " + deleted + ", '2025-03-01T06:00:00Z')");
  }

  std::unique_ptr<CatalogStore> store_;
};

TEST_F(CatalogStoreTest, CatalogItemReadsFlagsOptionalsAndTimes) {
  // The row mixes edge values on purpose: a NULL folder, a flag of 2, an expiry without a
  // fraction, a created_at that is no time at all, and an updated_at with all nine fraction
  // digits.
  Exec("INSERT INTO catalog_items (id, type, folder_id, name, sku, base_unit, accounting_category, "
       "qr_confirmation_enabled, single_unit_per_line, validity_mode, validity_expires_at, active, created_at, "
       "updated_at) VALUES ('ci1', 'service', NULL, 'Entry', 'E-1', 'pcs', 'tickets', 2, 1, 'absolute_date', "
       "'2025-12-31T21:00:00Z', 1, 'yesterday', '2025-03-01T06:00:00.123456789Z')");
  auto got = store_->GetCatalogItem(ctx_, "ci1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->type, "service");
  EXPECT_EQ(got->accounting_category, "tickets");
  EXPECT_FALSE(got->qr_confirmation_enabled);  // only 1 is true
  EXPECT_TRUE(got->single_unit_per_line);
  EXPECT_TRUE(got->active);
  EXPECT_FALSE(got->folder_id.has_value());
  EXPECT_FALSE(got->ToJSON().contains("folder_id"));
  ASSERT_TRUE(got->validity_expires_at.has_value());
  // DBTime writes nine fraction digits, so a time stored without a fraction comes back with zeros
  // added.
  EXPECT_EQ(DBTime(*got->validity_expires_at), "2025-12-31T21:00:00.000000000Z");
  EXPECT_EQ(got->created_at, kZeroTime);
  EXPECT_EQ(DBTime(got->updated_at), "2025-03-01T06:00:00.123456789Z");

  // The far ends of the calendar read back as written, fraction and all.
  Exec("UPDATE catalog_items SET validity_expires_at = '9999-12-31T23:59:59.999999999Z', "
       "created_at = '0001-01-01T00:00:00.5Z' WHERE id = 'ci1'");
  auto far = store_->GetCatalogItem(ctx_, "ci1");
  ASSERT_TRUE(far) << far.error().Text();
  EXPECT_EQ(DBTime(*far->validity_expires_at), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(DBTime(far->created_at), "0001-01-01T00:00:00.500000000Z");
  // Comparing the parsed values, not their text, shows that year 1 sorts before 2025 and 2025
  // before 9999. A signed 64-bit count of nanoseconds from 1970 reaches only about 292 years
  // either way and could not hold both ends.
  EXPECT_LT(far->created_at, got->updated_at);
  EXPECT_LT(got->updated_at, *far->validity_expires_at);

  // An absent row has to be recognisable as ErrNotFound, apart from other failures.
  auto missing = store_->GetCatalogItem(ctx_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
}

// Rows go in as late, early, off, while their times are 09:00, 04:00 and 05:00, so insertion order
// cannot pass for the expected one. The inactive row must be listed too.
TEST_F(CatalogStoreTest, ListsEveryCatalogItemOldestFirst) {
  CatalogItem("late", "2025-03-01T09:00:00Z");
  CatalogItem("early", "2025-03-01T04:00:00Z");
  Exec("INSERT INTO catalog_items (id, type, folder_id, name, active, created_at, updated_at) VALUES "
       "('off', 'good', 'f1', 'Off', 0, '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  auto got = store_->ListCatalogItems(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"early", "off", "late"}));
  EXPECT_FALSE((*got)[1].active);
  EXPECT_EQ((*got)[1].folder_id, "f1");
}

// A NULL in accounting_category cannot be scanned. The single read must report that as something
// other than ErrNotFound, since the row does exist, and the list must fail as a whole although the
// other row is fine.
TEST_F(CatalogStoreTest, NullAccountingCategoryFailsTheSingleReadAndTheList) {
  CatalogItem("ok");
  Exec("INSERT INTO catalog_items (id, type, name, accounting_category, created_at, updated_at) VALUES "
       "('bad', 'dish', 'Bad', NULL, '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  auto one = store_->GetCatalogItem(ctx_, "bad");
  ASSERT_FALSE(one);
  EXPECT_FALSE(one.error().Is(domain::ErrNotFound));
  EXPECT_FALSE(store_->ListCatalogItems(ctx_));  // no partial list
  // The failed cursor gave the connection back.
  EXPECT_TRUE(store_->GetCatalogItem(ctx_, "ok"));
}

TEST_F(CatalogStoreTest, TagIdsSkipLinksDeletedInTheCloud) {
  Exec("INSERT INTO catalog_item_tags (catalog_item_id, tag_id, cloud_deleted_at) VALUES "
       "('ci1', 't1', NULL), ('ci1', 't2', '2025-03-01T00:00:00Z'), ('ci1', 't3', NULL), ('ci2', 't4', NULL)");
  auto got = store_->ListCatalogItemTagIDs(ctx_, "ci1");
  ASSERT_TRUE(got) << got.error().Text();
  // The query has no ORDER BY, so the ids are sorted before they are compared.
  std::sort(got->begin(), got->end());
  EXPECT_EQ(*got, (std::vector<std::string>{"t1", "t3"}));
  auto none = store_->ListCatalogItemTagIDs(ctx_, "ci9");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

// g-off has the lowest sort_order and would lead if inactive groups were kept. g-c follows at 1,
// then g-a and g-b tie at 2 and Alpha goes before Bravo. The link from m2 gives g-a another
// position, which must not affect m1.
TEST_F(CatalogStoreTest, GroupsFollowTheLinkOrderThenTheNameAndSkipInactiveOnes) {
  Group("g-b", "Bravo");
  Group("g-a", "Alpha");
  Group("g-c", "Charlie");
  Group("g-off", "Aaa", 0);
  Link("m1", "g-c", 1);
  Link("m1", "g-b", 2);
  Link("m1", "g-a", 2);
  Link("m1", "g-off", 0);
  Link("m2", "g-a", 0);
  auto got = store_->ListModifierGroupsForMenuItem(ctx_, "m1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"g-c", "g-a", "g-b"}));
  EXPECT_EQ((*got)[0].restaurant_id, "r1");
  EXPECT_TRUE((*got)[0].required);
  EXPECT_EQ((*got)[0].max_count, 3);
  EXPECT_TRUE((*got)[0].active);
}

// Within g1, Milk sorts before Syrup, so o1 precedes o2 although it was inserted later, and the
// inactive Cream is left out. g2 holds only an inactive option.
TEST_F(CatalogStoreTest, OptionsByGroupKeepOnlyActiveOnesInNameOrder) {
  Option("o2", "g1", "Syrup", 1, "ci-syrup");
  Option("o1", "g1", "Milk");
  Option("o3", "g1", "Cream", 0);
  Option("o4", "g2", "Ice", 0);
  Option("o5", "g3", "Lemon");

  // No ids means no statement is run and the result is an empty map, not an error.
  auto empty = store_->ListModifierOptionsByGroupIDs(ctx_, {});
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  auto got = store_->ListModifierOptionsByGroupIDs(ctx_, {"g1", "g2", "g3"});
  ASSERT_TRUE(got) << got.error().Text();
  // Three ids were asked for but only g1 and g3 have active options, so g2 gets no key, not even
  // one with an empty list.
  EXPECT_EQ(got->size(), 2u);
  EXPECT_FALSE(got->contains("g2"));
  ASSERT_TRUE(got->contains("g1"));
  EXPECT_EQ(Ids(got->at("g1")), (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(got->at("g1")[0].linked_catalog_item_id, "");  // NULL reads empty
  EXPECT_EQ(got->at("g1")[1].linked_catalog_item_id, "ci-syrup");
  EXPECT_EQ(got->at("g1")[1].price_minor, 2000);
  EXPECT_EQ(Ids(got->at("g3")), (std::vector<std::string>{"o5"}));
}

TEST_F(CatalogStoreTest, MenuItemIsCompletedWithCatalogDataAndModifiers) {
  CatalogItem("ci1", "2025-03-01T05:00:00Z", "good", 1);
  // The NULL runtime_status must read back as 'available', and the good type and single-unit flag
  // must come from the joined catalog item.
  MenuItem("m1", "ci1", "2025-03-01T05:00:00Z", std::nullopt);
  Group("g1", "Size");
  Group("g2", "Extras");
  Group("g-off", "Hidden", 0);
  Link("m1", "g1", 1);
  Link("m1", "g2", 2);
  Link("m1", "g-off", 0);
  Option("o1", "g1", "Large", 1, "ci-large");
  Option("o2", "g1", "Big", 1);
  Option("o3", "g2", "Nothing", 0);

  auto got = store_->GetMenuItem(ctx_, "m1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->item_type, "good");
  EXPECT_TRUE(got->single_unit_per_line);
  EXPECT_EQ(got->runtime_status, "available");
  EXPECT_EQ(got->category_id, "");
  EXPECT_FALSE(got->tax_profile_id.has_value());
  EXPECT_EQ(got->price, 15000);
  EXPECT_EQ(DBTime(got->updated_at), "2025-03-01T06:00:00.000000000Z");
  ASSERT_EQ(Ids(got->modifier_groups), (std::vector<std::string>{"g1", "g2"}));
  const auto& size = got->modifier_groups[0];
  EXPECT_EQ(size.name, "Size");
  EXPECT_TRUE(size.required);
  EXPECT_EQ(size.max_count, 3);
  // Options are sorted by name, so Big (o2) comes before Large (o1).
  ASSERT_EQ(Ids(size.options), (std::vector<std::string>{"o2", "o1"}));
  EXPECT_EQ(size.options[0].modifier_group_id, "g1");
  EXPECT_EQ(size.options[0].price_minor, 2000);
  // An active group whose options are all inactive is shown without options.
  auto json = got->ToJSON();
  EXPECT_FALSE(json["modifier_groups"][1].contains("options"));
  // Index 1 is o1, the option stored with a linked item, so the missing key shows that the link is
  // dropped and not merely empty.
  EXPECT_FALSE(json["modifier_groups"][0]["options"][1].contains("linked_catalog_item_id"));

  auto missing = store_->GetMenuItem(ctx_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
}

// No catalog row exists for ci-gone. The left join must keep the menu item, with an empty type and
// a false flag in place of NULLs, and a stored runtime_status must win over the fallback.
TEST_F(CatalogStoreTest, MenuItemWithoutCatalogItemOrLinksReadsPlain) {
  MenuItem("m1", "ci-gone", "2025-03-01T05:00:00Z", "hidden");
  auto got = store_->GetMenuItem(ctx_, "m1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->item_type, "");
  EXPECT_FALSE(got->single_unit_per_line);
  EXPECT_EQ(got->runtime_status, "hidden");
  EXPECT_TRUE(got->modifier_groups.empty());
  EXPECT_FALSE(got->ToJSON().contains("modifier_groups"));
}

TEST_F(CatalogStoreTest, StopListStateOfTheMenuItem) {
  // One stop-list entry and the state it should give. An entry in force blocks when its quantity
  // is missing or not above zero; one not in force must leave no trace, its stored quantity
  // included.
  struct Case {
    const char* name;
    int active;
    const char* quantity;
    const char* deleted;
    bool want_active;
    bool want_blocked;
    std::optional<double> want_quantity;
  };
  const Case cases[] = {
      {"active without quantity blocks", 1, "NULL", "NULL", true, true, std::nullopt},
      {"active at zero blocks", 1, "0.0", "NULL", true, true, 0.0},
      {"active below zero blocks", 1, "-1", "NULL", true, true, -1.0},
      {"active with a fraction left sells", 1, "0.5", "NULL", true, false, 0.5},
      {"inactive is ignored", 0, "0", "NULL", false, false, std::nullopt},
      {"flag 2 is not active", 2, "0", "NULL", false, false, std::nullopt},
      {"deleted in the cloud is ignored", 1, "0", "'2025-03-01T00:00:00Z'", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The ids m1 and s1 are reused by each case, so both tables are emptied first. Catalog items
    // stay, which is why each case makes its own from its name.
    Exec("DELETE FROM stop_lists");
    Exec("DELETE FROM menu_items");
    CatalogItem(std::string("ci-") + c.name);
    MenuItem("m1", std::string("ci-") + c.name);
    Stop("s1", "r1", std::string("ci-") + c.name, c.active, c.quantity, c.deleted);
    auto got = store_->GetMenuItem(ctx_, "m1");
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->stop_list_active, c.want_active) << c.name;
    EXPECT_EQ(got->stop_list_blocked, c.want_blocked) << c.name;
    EXPECT_EQ(got->stop_list_available_quantity, c.want_quantity) << c.name;
  }
}

// m-late shares ci1 with three entries, of which s1 and s2 are active, so it is expected twice;
// m-early has none and still appears once.
TEST_F(CatalogStoreTest, ListsMenuItemsOldestFirstOncePerActiveStop) {
  CatalogItem("ci1");
  CatalogItem("ci2");
  MenuItem("m-late", "ci1", "2025-03-01T09:00:00Z");
  MenuItem("m-early", "ci2", "2025-03-01T04:00:00Z");
  Stop("s1", "r1", "ci1", 1, "NULL");
  Stop("s2", "r2", "ci1", 1, "3");
  Stop("s3", "r3", "ci1", 0, "NULL");
  auto got = store_->ListMenuItems(ctx_);
  ASSERT_TRUE(got) << got.error().Text();
  // Fatal on mismatch, because the lines below index up to the third element.
  ASSERT_EQ(Ids(*got), (std::vector<std::string>{"m-early", "m-late", "m-late"}));
  EXPECT_FALSE((*got)[0].stop_list_active);
  // The two restaurants' entries give one row each.
  EXPECT_NE((*got)[1].stop_list_blocked, (*got)[2].stop_list_blocked);
}

TEST_F(CatalogStoreTest, AFailureFillingOneItemFailsTheWholeList) {
  // Single digits keep the timestamps valid, from 00:00 to 09:00, so m2 is third in the list.
  for (int i = 0; i < 10; ++i) {
    std::string n = std::to_string(i);
    MenuItem("m" + n, "ci", "2025-03-01T0" + n + ":00:00Z");
    // SQLite can keep text that is no number even in an integer column, so the insert succeeds and
    // the failure appears only when min_count is scanned.
    Group("g" + n, "Group " + n, 1, i == 2 ? "'many'" : "0");
    Link("m" + n, "g" + n, 0);
  }
  auto got = store_->ListMenuItems(ctx_);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(domain::ErrNotFound));
  auto third = store_->GetMenuItem(ctx_, "m2");
  EXPECT_FALSE(third);
  // The same read succeeds for the next item, so one bad group does not harm its neighbours or
  // leave the connection in use.
  auto fourth = store_->GetMenuItem(ctx_, "m3");
  ASSERT_TRUE(fourth) << fourth.error().Text();
  EXPECT_EQ(fourth->modifier_groups.size(), 1u);
}

TEST_F(CatalogStoreTest, ReadsRunInsideTheCallersTransaction) {
  // Inserted and committed before the transaction starts, so the rollback below does not touch it.
  CatalogItem("ci1");
  auto inside = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    auto* tx = ::tarvos::platform::tx::TxFromContext(in_tx);
    if (tx == nullptr) return ::platform::Fail("no transaction");
    for (const char* sql :
         {"INSERT INTO menu_items (id, catalog_item_id, name, currency, created_at, updated_at) VALUES "
          "('m1', 'ci1', 'Tea', 'RUB', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')",
          "INSERT INTO modifier_groups (id, restaurant_id, name) VALUES ('g1', 'r1', 'Size')",
          "INSERT INTO menu_item_modifier_groups (menu_item_id, modifier_group_id) VALUES ('m1', 'g1')",
          "INSERT INTO modifier_options (id, restaurant_id, modifier_group_id, name) VALUES "
          "('o1', 'r1', 'g1', 'Large')"}) {
      if (auto done = tx->Exec(in_tx, sql, {}); !done) return ::platform::Fail(done.error());
    }
    // The transaction's own rows are seen, modifiers included: every read
    // runs on the open transaction rather than waiting for the connection.
    auto items = store_->ListMenuItems(in_tx);
    if (!items) return ::platform::Fail(items.error());
    // Checked with plain conditions because GoogleTest's ASSERT macros return void and cannot be
    // used in a callback that returns a Status.
    if (items->size() != 1 || items->front().modifier_groups.size() != 1 ||
        items->front().modifier_groups[0].options.size() != 1) {
      return ::platform::Fail("transaction rows not seen");
    }
    // Failing on purpose makes WithinTx roll back. The text differs from the failures above, so
    // the check on it proves that the callback ran to its end.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().Text(), "abort");
  auto after = store_->ListMenuItems(ctx_);
  ASSERT_TRUE(after) << after.error().Text();
  // Nothing inserted in the callback may remain, and this read through ctx_ also needs the
  // connection to be free again.
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
