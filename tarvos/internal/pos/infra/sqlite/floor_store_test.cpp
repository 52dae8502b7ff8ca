/*
 * Checks the floor store's reads against rows planted with plain SQL, as the store itself writes
 * nothing. Small helpers in the fixture insert one row each, and tests that need NULLs, odd values
 * or full rows write their own statements. The cases cover the sort order of each list, the
 * reading of NULL and malformed columns, unknown ids, and reads within a transaction. Most lists
 * are also given a row of a second restaurant, which must not appear.
 */
#include "tarvos/internal/pos/infra/sqlite/floor_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
using ::tarvos::pos::domain::floor::RestaurantSection;

using testing::At;

using testing::Ids;

using testing::ExpectNotFound;

class FloorStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Stops when the base setup has failed, as db_ may then not be usable.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<FloorStore>(*db_);
  }

  // Inside the fixture the names Hall, Table and SalesPoint mean these helpers, not the domain
  // types. The update time carries half a second so that the hall test can check fractions.
  void Hall(const std::string& id, const std::string& restaurant, const std::string& name, int active = 1) {
    Exec("INSERT INTO halls (id, restaurant_id, name, active, created_at, updated_at) VALUES ('" + id + "', '" +
         restaurant + "', '" + name + "', " + std::to_string(active) +
         ", '2025-03-01T05:00:00Z', '2025-03-01T06:00:00.5Z')");
  }

  // hall is SQL: 'h1' or NULL.
  void Table(const std::string& id, const std::string& restaurant, const std::string& hall, const std::string& name) {
    Exec("INSERT INTO tables (id, restaurant_id, hall_id, name, created_at, updated_at) VALUES ('" + id + "', '" +
         restaurant + "', " + hall + ", '" + name + "', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  }

  // The access tag is pasted in as SQL, so a caller passes NULL or a value with its own quotes,
  // such as "'tag-grill'". The restaurant is fixed to "rest-1"; a section elsewhere needs its own
  // statement.
  void Section(const std::string& id, const std::string& mode, const std::string& name,
               const std::string& access_tag = "NULL", int active = 1) {
    Exec("INSERT INTO restaurant_sections (id, restaurant_id, name, mode, access_tag_id, is_active, created_at, "
         "updated_at) VALUES ('" + id + "', 'rest-1', '" + name + "', '" + mode + "', " + access_tag + ", " +
         std::to_string(active) + ", '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')");
  }

  // The node is SQL text too: quoted, or NULL for a point without a node.
  void SalesPoint(const std::string& id, const std::string& restaurant, const std::string& name,
                  const std::string& node = "NULL") {
    Exec("INSERT INTO sales_points (id, restaurant_id, name, edge_node_device_id, created_at, updated_at) VALUES ('" +
         id + "', '" + restaurant + "', '" + name + "', " + node + ", '2025-03-01T05:00:00Z', "
         "'2025-03-01T05:00:00Z')");
  }

  std::unique_ptr<FloorStore> store_;
};

TEST_F(FloorStoreTest, HallsOfTheRestaurantByName) {
  // Inserted before "Main" and inactive, so the test shows both that names decide the order and
  // that the flag does not hide a hall.
  Hall("h-terrace", "rest-1", "Terrace", 0);
  Hall("h-main", "rest-1", "Main");
  Hall("h-elsewhere", "rest-2", "Annex");

  auto halls = store_->ListHalls(ctx_, "rest-1");
  ASSERT_TRUE(halls) << halls.error().Text();
  EXPECT_EQ(Ids(*halls), (std::vector<std::string>{"h-main", "h-terrace"}));
  EXPECT_TRUE((*halls)[0].active);
  EXPECT_FALSE((*halls)[1].active) << "inactive halls are listed too";
  EXPECT_EQ((*halls)[0].restaurant_id, "rest-1");
  EXPECT_EQ((*halls)[0].created_at, At(5, 0, 0));
  // The stored ".5Z" has to read as 500,000,000 nanoseconds, a fraction and not a count of units.
  EXPECT_EQ((*halls)[0].updated_at, At(6, 0, 0, 500000000));

  auto none = store_->ListHalls(ctx_, "rest-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The rows go in out of order. With no hall given, the table without a hall comes first, then
// "h-a" with its tables "1" and "9", then "h-b".
TEST_F(FloorStoreTest, TablesHallLessFirstOrFilteredByHall) {
  Table("t-b2", "rest-1", "'h-b'", "2");
  Table("t-a9", "rest-1", "'h-a'", "9");
  Table("t-free", "rest-1", "NULL", "Bar stool");
  Table("t-a1", "rest-1", "'h-a'", "1");
  // Shares its hall id with two tables of "rest-1", so it would show up if the hall filter
  // replaced the restaurant filter instead of adding to it.
  Table("t-other", "rest-2", "'h-a'", "1");

  struct Case {
    std::string hall_id;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"t-free", "t-a1", "t-a9", "t-b2"}},
      {"h-a", {"t-a1", "t-a9"}},
      {"h-none", {}},
  };
  for (const auto& c : cases) {
    auto tables = store_->ListTables(ctx_, "rest-1", c.hall_id);
    ASSERT_TRUE(tables) << tables.error().Text();
    EXPECT_EQ(Ids(*tables), c.want) << "hall " << c.hall_id;
  }
}

// One row holds several odd values at once: no hall, an active flag of 2 and an update time that
// is not a time. None of them fails the read; each settles on a defined value.
TEST_F(FloorStoreTest, GetTableMapsEveryColumn) {
  Exec(
      "INSERT INTO tables (id, restaurant_id, hall_id, section_id, name, seats, is_default, active, created_at, "
      "updated_at) VALUES ('t-1', 'rest-1', NULL, 'sec-1', 'Window', 4, 1, 2, '2025-03-01T05:00:00.25Z', 'junk')");
  auto t = store_->GetTable(ctx_, "t-1");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->restaurant_id, "rest-1");
  EXPECT_EQ(t->hall_id, "");
  EXPECT_EQ(t->section_id, "sec-1");
  EXPECT_EQ(t->name, "Window");
  EXPECT_EQ(t->seats, 4);
  EXPECT_TRUE(t->is_default);
  EXPECT_FALSE(t->active) << "only 1 reads as true";
  // The fraction ".25" stands for 250,000,000 nanoseconds.
  EXPECT_EQ(t->created_at, At(5, 0, 0, 250000000));
  // Unreadable time text gives the zero time and no error, so a caller who needs a real time has
  // to compare with kZeroTime.
  EXPECT_EQ(t->updated_at, kZeroTime);

  ExpectNotFound(store_->GetTable(ctx_, "t-404"));
}

// Modes sort as text: "entrance", "hall_section", "kitchen_workshop". Within the kitchen "Bar"
// comes before "Grill", and the two sections named "Grill" fall back on the id, so "s-1" precedes
// "s-3". The inactive "s-1" is listed as well.
TEST_F(FloorStoreTest, SectionsByModeNameThenId) {
  Section("s-3", "kitchen_workshop", "Grill", "'tag-grill'");
  Section("s-2", "hall_section", "Main");
  Section("s-9", "entrance", "Gate");
  Section("s-1", "kitchen_workshop", "Grill", "NULL", 0);
  Section("s-0", "kitchen_workshop", "Bar", "'tag-drinks'");
  Exec("INSERT INTO restaurant_sections (id, restaurant_id, name, mode) VALUES ('s-x', 'rest-2', 'X', 'entrance')");

  auto sections = store_->ListRestaurantSections(ctx_, "rest-1");
  ASSERT_TRUE(sections) << sections.error().Text();
  EXPECT_EQ(Ids(*sections), (std::vector<std::string>{"s-9", "s-2", "s-0", "s-1", "s-3"}));

  auto none = store_->ListRestaurantSections(ctx_, "rest-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Repeats the choice a kitchen ticket makes from the list, so that a change to the sort order is
// noticed as a change of destination.
TEST_F(FloorStoreTest, KitchenTicketGoesToTheWorkshopWhoseNameSortsFirst) {
  // Created in the other order, so only the list order can pick "Bar".
  Section("s-a", "kitchen_workshop", "Grill", "'tag-hot'");
  Section("s-z", "kitchen_workshop", "Bar", "'tag-drinks'");
  auto sections = store_->ListRestaurantSections(ctx_, "rest-1");
  ASSERT_TRUE(sections) << sections.error().Text();

  // Both workshops match, and the tag of "Grill" is named first. Neither the order of the tags nor
  // that of the ids may decide, only the place in the list.
  std::vector<std::string> item_tags{"tag-hot", "tag-drinks"};
  const RestaurantSection* chosen = nullptr;
  for (const auto& s : *sections) {
    // The list holds every mode and inactive sections too, so the mode, the flag and the tag all
    // have to be checked before a section is taken.
    if (s.mode == "kitchen_workshop" && s.is_active && s.AccessTagIn(item_tags)) {
      chosen = &s;
      break;
    }
  }
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->name, "Bar");
}

// One row leaves every nullable column empty and the other fills them all. Together they show that
// a value is not lost and that a NULL does not fail the read.
TEST_F(FloorStoreTest, SectionNullColumnsReadAsEmptyOrZero) {
  Exec(
      "INSERT INTO restaurant_sections (id, restaurant_id, name, mode, hall_id, warehouse_id, access_tag_id, "
      "is_default, is_active, cloud_version, synced_at, created_at, updated_at) VALUES "
      "('s-null', 'rest-1', 'Kitchen', 'kitchen_workshop', NULL, NULL, NULL, 0, 1, 7, NULL, NULL, NULL), "
      "('s-full', 'rest-1', 'Main', 'hall_section', 'h-1', 'w-1', 'tag-1', 1, 1, 12, "
      "'2025-03-01T07:00:00Z', '2025-03-01T05:00:00Z', '2025-03-01T06:00:00Z')");

  auto bare = store_->GetRestaurantSection(ctx_, "s-null");
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_EQ(bare->hall_id, "");
  EXPECT_EQ(bare->warehouse_id, "");
  EXPECT_EQ(bare->access_tag_id, "");
  // An absent sync time stays absent, while the absent creation and update times below become the
  // zero time.
  EXPECT_FALSE(bare->synced_at.has_value());
  EXPECT_EQ(bare->created_at, kZeroTime);
  EXPECT_EQ(bare->updated_at, kZeroTime);
  EXPECT_EQ(bare->cloud_version, 7);

  auto full = store_->GetRestaurantSection(ctx_, "s-full");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->restaurant_id, "rest-1");
  EXPECT_EQ(full->name, "Main");
  EXPECT_EQ(full->mode, "hall_section");
  EXPECT_EQ(full->hall_id, "h-1");
  EXPECT_EQ(full->warehouse_id, "w-1");
  EXPECT_EQ(full->access_tag_id, "tag-1");
  EXPECT_TRUE(full->is_default);
  EXPECT_TRUE(full->is_active);
  EXPECT_EQ(full->cloud_version, 12);
  EXPECT_EQ(full->synced_at, At(7, 0, 0));
  EXPECT_EQ(full->created_at, At(5, 0, 0));
  EXPECT_EQ(full->updated_at, At(6, 0, 0));

  ExpectNotFound(store_->GetRestaurantSection(ctx_, "s-404"));
}

// Two points are both named "Bar", and the one with the larger id is inserted first, so only the
// sort by id can put "sp-1" ahead of "sp-2".
TEST_F(FloorStoreTest, SalesPoints) {
  SalesPoint("sp-2", "rest-1", "Bar", "'node-1'");
  SalesPoint("sp-1", "rest-1", "Bar");
  SalesPoint("sp-0", "rest-1", "Terrace");
  SalesPoint("sp-x", "rest-2", "Annex");
  // Fills the columns that the helper leaves at their defaults and clears created_at, so the
  // single read below covers set values and a NULL in one row.
  Exec(
      "UPDATE sales_points SET analytics_tag = 'BAR', default_table_id = 't-9', is_active = 0, cloud_version = 3, "
      "synced_at = '2025-03-01T07:00:00Z', created_at = NULL WHERE id = 'sp-2'");

  auto list = store_->ListSalesPoints(ctx_, "rest-1");
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"sp-1", "sp-2", "sp-0"}));
  EXPECT_EQ((*list)[0].edge_node_device_id, "") << "no node assigned";

  auto sp = store_->GetSalesPoint(ctx_, "sp-2");
  ASSERT_TRUE(sp) << sp.error().Text();
  EXPECT_EQ(sp->restaurant_id, "rest-1");
  EXPECT_EQ(sp->name, "Bar");
  EXPECT_EQ(sp->analytics_tag, "BAR");
  EXPECT_EQ(sp->default_table_id, "t-9");
  EXPECT_EQ(sp->edge_node_device_id, "node-1");
  EXPECT_FALSE(sp->is_active);
  EXPECT_EQ(sp->cloud_version, 3);
  EXPECT_EQ(sp->synced_at, At(7, 0, 0));
  EXPECT_EQ(sp->created_at, kZeroTime);
  EXPECT_EQ(sp->updated_at, At(5, 0, 0));

  auto unsynced = store_->GetSalesPoint(ctx_, "sp-1");
  ASSERT_TRUE(unsynced);
  EXPECT_FALSE(unsynced->synced_at.has_value());

  ExpectNotFound(store_->GetSalesPoint(ctx_, "sp-404"));
  auto none = store_->ListSalesPoints(ctx_, "rest-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A read with the transaction's context must run on that transaction and see a row that is not yet
// committed.
TEST_F(FloorStoreTest, ReadsInsideATransactionSeeItsWrites) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // The store has no writes, so the row goes in through the transaction's own runner. Writing
    // through db_ instead would not show that the read joins the transaction.
    auto* runner = ::tarvos::platform::tx::TxFromContext(in_tx);
    if (runner == nullptr) return ::platform::Fail("no transaction in the context");
    auto done = runner->Exec(in_tx,
                             "INSERT INTO halls (id, restaurant_id, name, created_at, updated_at) VALUES "
                             "('h-1', 'rest-1', 'Main', '2025-03-01T05:00:00Z', '2025-03-01T05:00:00Z')",
                             {});
    if (!done) return ::platform::Fail(done.error());
    auto halls = store_->ListHalls(in_tx, "rest-1");
    if (!halls) return ::platform::Fail(halls.error());
    if (Ids(*halls) != std::vector<std::string>{"h-1"}) return ::platform::Fail("own write not seen");
    // The deliberate failure makes WithinTx roll back. Its text is compared afterwards, so an
    // earlier failure in the lambda is not taken for this one.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");

  auto after = store_->ListHalls(ctx_, "rest-1");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

// The good row "Main" sorts before the damaged "Patio", so the error comes up only after one hall
// was read. The read must then fail as a whole and not return that one hall.
TEST_F(FloorStoreTest, ListFailsOnAnUndecodableRow) {
  Hall("h-1", "rest-1", "Main");
  Hall("h-2", "rest-1", "Patio");
  // SQLite keeps text that does not look like a number even in a numeric column, so the update
  // succeeds and the fault appears only when the flag is decoded.
  Exec("UPDATE halls SET active = 'yes' WHERE id = 'h-2'");
  auto halls = store_->ListHalls(ctx_, "rest-1");
  EXPECT_FALSE(halls) << "a partial list came back";
  // The cursor was closed: the connection serves the next statement.
  EXPECT_TRUE(store_->ListSalesPoints(ctx_, "rest-1"));
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
