// The example café package under testdata/ is what a fresh node is
// bootstrapped with in demos and black-box tests. These tests keep it
// loadable: it must decode strictly, pass every row rule and land in the
// store the way a terminal expects to find it.
#include <gtest/gtest.h>


#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/mastersync/cafe_package.h"
#include "tarvos/internal/pos/app/mastersync/service.h"
#include "tarvos/internal/pos/app/shared/pin.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::mastersync {
namespace {

// Half an hour after the package's own cloud time of 06:00, so a test can tell a stored cloud time
// from the time of the apply. The text has to stay valid RFC 3339, since SetUp dereferences the
// parse result directly.
constexpr const char* kPackageAppliedAt = "2026-03-02T06:30:00Z";

// Runs the real service on the fixture's SQLite repository, with a fixed clock and a backup hook
// that only records. Tests call Apply and then look at the result, the recorded requests or the
// tables through Count.
class ExamplePackageTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    clock_.Set(*::platform::clock::ParseRFC3339(kPackageAppliedAt));
  }

  // The package as the ingest route hands it to the service.
  static ApplyMasterDataCommand Load() { return testing::CafePackage(); }

  ::platform::Result<ApplyMasterDataResult> Apply() {
    // A new service is built for each call, so a second Apply in one test shares only the
    // database, the clock, the id generator and the recorded backups with the first.
    Service service(*repo_, *repo_, *tx_, ids_, clock_,
                    [this](const ::platform::Context&, const BackupRequest& r) -> ::platform::Status {
                      // The request is copied, since the reference is only good during the call.
                      // Returning an empty status lets the apply go on.
                      backups_.push_back(r);
                      return {};
                    });
    return service.ApplyMasterData(ctx_, Load());
  }

  // Starts from -1, which count(*) can't return, so a failed query also misses the expected
  // number. The check is an EXPECT because the ASSERT macros can't be used in a function that
  // returns a value.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    auto st = db_->QueryRow(ctx_, sql, {}).Scan(n);
    EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().Text());
    return n;
  }

  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::vector<BackupRequest> backups_;
};

// Rows written per stream. A key the decoder dropped or a row the rules
// refused shows up here as a wrong count or a missing stream. The menu item
// modifier link is written with "menu", since the package carries menu items.
const std::map<std::string, int64_t> kStreamRows = {
    {"restaurants", 1},         {"devices", 1},       {"staff", 6},          {"catalog", 30},
    {"restaurant_sections", 3}, {"floor", 5},         {"menu", 8},           {"pricing_policy", 5},
    {"recipes", 3},             {"inventory_reference", 2}, {"receipt_templates", 3}, {"printers", 2},
    {"sales_points", 1},        {"payment_methods", 2}, {"currencies", 1},
};

// Checks what the service reports; the rows themselves are checked in the next test.
TEST_F(ExamplePackageTest, FullSnapshotAppliesEveryStreamTheCafeCarries) {
  auto result = Apply();
  ASSERT_TRUE(result) << result.error().Text();

  // Apply order; the café has no kitchen proposals to review yet.
  const std::vector<std::string> streams = {"restaurants",    "devices",          "staff",
                                            "catalog",        "restaurant_sections", "floor",
                                            "menu",           "pricing_policy",   "recipes",
                                            "inventory_reference", "receipt_templates", "printers",
                                            "sales_points",   "payment_methods",  "currencies"};
  EXPECT_EQ(result->node_device_id, "edge-demo-01");
  // Compared as a list, so order counts as well as membership: these are fifteen of the sixteen
  // names in kApplyOrder, without the proposal feedback.
  EXPECT_EQ(result->applied_streams, streams);
  // These are rows written, not StreamRowCount: "menu" is 8 here, 7 menu items plus the one
  // modifier link, where StreamRowCount gives 7 for the same package. "staff" is 6, from 3
  // employees and 3 roles.
  EXPECT_EQ(result->counts, kStreamRows);
  ASSERT_EQ(result->sync_states.size(), streams.size());
  for (const auto& s : result->sync_states) {
    EXPECT_EQ(s.status, "applied") << s.stream_name;
    EXPECT_EQ(s.sync_mode, "full_snapshot") << s.stream_name;
    EXPECT_EQ(s.restaurant_id, "rest-demo") << s.stream_name;
    EXPECT_EQ(s.last_cloud_version, 1) << s.stream_name;
    // The cloud's text comes through unchanged; 06:30 here would mean the apply time had been
    // stored in its place.
    EXPECT_EQ(s.last_cloud_updated_at, "2026-03-02T06:00:00Z") << s.stream_name;
  }
  // One request for the whole snapshot, not one per stream.
  ASSERT_EQ(backups_.size(), 1u);
  EXPECT_EQ(backups_[0].full_snapshot_reason, "terminal_restaurant_changed");
  EXPECT_EQ(backups_[0].restaurant_id, "rest-demo");
}

TEST_F(ExamplePackageTest, StoredRowsAreWhatATerminalNeeds) {
  ASSERT_TRUE(Apply());
  struct Case {
    const char* what;
    std::string sql;
    int64_t want;
  };
  // The expected values sit in the WHERE clauses, so a row stored with a wrong value is seen as a
  // count that is too low. The two role cases work as a pair: the first finds the permission on
  // the manager, the second finds one role in the whole table that mentions it, so together they
  // rule out any other.
  const std::vector<Case> cases = {
      {"every employee active in the restaurant",
       "SELECT count(*) FROM employees WHERE restaurant_id = 'rest-demo' AND active = 1", 3},
      {"the node's own device row", "SELECT count(*) FROM devices WHERE id = 'edge-demo-01' AND restaurant_id = "
                                    "'rest-demo' AND type = 'edge-node' AND active = 1", 1},
      {"the sales point is bound to the node",
       "SELECT count(*) FROM sales_points WHERE id = 'sp-counter' AND edge_node_device_id = 'edge-demo-01' AND "
       "default_table_id = 'table-counter' AND is_active = 1", 1},
      {"the counter is the one default table",
       "SELECT count(*) FROM tables WHERE restaurant_id = 'rest-demo' AND is_default = 1", 1},
      {"printers take the package restaurant and stay cloud printers",
       "SELECT count(*) FROM receipt_printers WHERE restaurant_id = 'rest-demo' AND is_active = 1 AND origin = "
       "'cloud' AND type = 'tcp' AND port = 9100", 2},
      {"the kitchen printer cuts fully",
       "SELECT count(*) FROM receipt_printers WHERE id = 'prn-kitchen' AND paper_cut_type = 'full'", 1},
      {"payment methods take the package restaurant",
       "SELECT count(*) FROM payment_methods WHERE restaurant_id = 'rest-demo'", 2},
      {"warehouse and stop list take the package restaurant",
       "SELECT (SELECT count(*) FROM warehouse_reference WHERE restaurant_id = 'rest-demo') + "
       "(SELECT count(*) FROM stop_lists WHERE restaurant_id = 'rest-demo' AND source = 'cloud')", 2},
      {"the manager may manage the organisation",
       "SELECT count(*) FROM roles WHERE id = 'role-manager' AND permissions_json LIKE "
       "'%\"organization.manage\":true%'", 1},
      {"no other role may", "SELECT count(*) FROM roles WHERE permissions_json LIKE '%organization.manage%'", 1},
      {"the milk choice hangs on the cappuccino",
       "SELECT count(*) FROM menu_item_modifier_groups WHERE menu_item_id = 'menu-cappuccino' AND "
       "modifier_group_id = 'mg-milk'", 1},
      {"the QR workshop never stacks on a line",
       "SELECT count(*) FROM catalog_items WHERE id = 'item-latte-art-workshop' AND type = 'service' AND "
       "qr_confirmation_enabled = 1 AND single_unit_per_line = 1", 1},
      {"menu prices in euro", "SELECT count(*) FROM menu_items WHERE currency = 'EUR' AND price > 0", 7},
      {"one default template per document type",
       "SELECT count(DISTINCT document_type) FROM receipt_templates WHERE is_default = 1", 3},
  };
  // EXPECT keeps the loop going, so one run lists each failing case by its label.
  for (const auto& c : cases) EXPECT_EQ(Count(c.sql), c.want) << c.what;
}

// Tries the three PINs on the three stored hashes, nine checks in all, and expects a match just
// where the ids agree. This catches a wrong hash as well as a PIN shared by two employees.
TEST_F(ExamplePackageTest, EachEmployeeLogsInWithTheDocumentedPin) {
  ASSERT_TRUE(Apply());
  // The PINs the README gives; a PIN login needs each to match one employee only.
  const std::map<std::string, std::string> pins = {{"emp-mira", "1234"}, {"emp-jonas", "2580"}, {"emp-lea", "3691"}};
  auto staff = repo_->ListEmployeesByRestaurant(ctx_, "rest-demo");
  ASSERT_TRUE(staff) << staff.error().Text();
  // Without this an empty staff list would skip the loops below and the test would pass having
  // checked nothing.
  ASSERT_EQ(staff->size(), pins.size());
  for (const auto& e : *staff) {
    for (const auto& [id, pin] : pins) {
      EXPECT_EQ(shared::VerifyPIN(e.pin_hash, pin).has_value(), id == e.id) << e.id << " with the PIN of " << id;
    }
  }
}

// Applies the same package twice to one database under the same clock time, so a difference in the
// totals can only come from the second write.
TEST_F(ExamplePackageTest, ApplyingTheSnapshotAgainAddsNoRows) {
  ASSERT_TRUE(Apply());
  // Adds up seven tables in one number, among them the sync states, which must be updated in place
  // and not appended for the second apply.
  const std::string rows =
      "SELECT (SELECT count(*) FROM receipt_printers) + (SELECT count(*) FROM payment_methods) + "
      "(SELECT count(*) FROM receipt_templates) + (SELECT count(*) FROM currencies) + "
      "(SELECT count(*) FROM menu_item_modifier_groups) + (SELECT count(*) FROM employees) + "
      "(SELECT count(*) FROM cloud_master_sync_state)";
  const int64_t first = Count(rows);
  auto again = Apply();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Count(rows), first);
  // The sum counts employees whether active or not, so this separately shows that the second
  // snapshot left the three of them active. It has no restaurant filter and covers the whole
  // table.
  EXPECT_EQ(Count("SELECT count(*) FROM employees WHERE active = 1"), 3);
}

}  // namespace
}  // namespace tarvos::pos::app::mastersync
