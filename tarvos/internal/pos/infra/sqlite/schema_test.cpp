// The shipped migrations against the store's schema floor, on a real file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace psql = ::tarvos::platform::sqlite;

// Without POS_SOURCE_DIR the path is relative to the working directory, so the tests must then run
// from the source root.
std::string MigrationsDir() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  return std::string(root ? root : ".") + "/migrations/sqlite";
}

// Gives each test a freshly migrated database file in its own temporary directory. A failed
// assertion in SetUp keeps the test body from running, so the tests may use db_ without checking
// it.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = psql::Open(dir_.Join("corvane.db"));
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    // The policy carries the module name and version that the migration records, the backup
    // directory, and the schema floor to hold the result against.
    psql::MigrationPolicy policy{"tarvos", "0.1.26", dir_.Join("backups"), RequiredSchema()};
    // The path must name the same file that db_ was opened on, since the migration gets both the
    // handle and the path.
    auto migrated = psql::MigrateDirWithPolicy(ctx_, *db_, dir_.Join("corvane.db"), MigrationsDir(), policy);
    ASSERT_TRUE(migrated) << migrated.error().Text();
  }
  ::platform::testing::TempDir dir_;
  Context ctx_ = Context::Background();
  // Declared after dir_, so it is destroyed first and the database handle is gone before the
  // temporary directory object.
  std::unique_ptr<::platform::sqlite::Database> db_;
};

// SetUp has already migrated once, so the run in here is the second over the same file; it must
// succeed with nothing left to apply and keep the recorded module and version.
TEST_F(SchemaTest, ShippedMigrationsSatisfyTheFloorAndRerunCleanly) {
  EXPECT_TRUE(psql::VerifySchema(ctx_, *db_, RequiredSchema()));
  psql::MigrationPolicy policy{"tarvos", "0.1.26", dir_.Join("backups"), RequiredSchema()};
  ASSERT_TRUE(psql::MigrateDirWithPolicy(ctx_, *db_, dir_.Join("corvane.db"), MigrationsDir(), policy));
  std::string module, version;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT module_name, module_version FROM db_runtime_versions", {}).Scan(module, version));
  EXPECT_EQ(module, "tarvos");
  EXPECT_EQ(version, "0.1.26");
}

// Verification goes through the list in order, so the order decides which missing table is
// reported first.
TEST_F(SchemaTest, FloorNamesTablesInItsOrder) {
  auto floor = RequiredSchema();
  // Guards the fixed indexes below; a shorter list stops the test here.
  ASSERT_GE(floor.size(), 3u);
  EXPECT_EQ(floor[0].table, "schema_migrations");
  EXPECT_EQ(floor[1].table, "db_runtime_versions");
  EXPECT_EQ(floor[2].table, "restaurants");
  EXPECT_EQ(floor[2].migration_file, "001_init.sql");
}

TEST_F(SchemaTest, StartupRefusesADatabaseMissingARequiredTable) {
  // Dropping one table after a complete migration leaves a database whose migrations have all run
  // but whose schema no longer meets the floor.
  ASSERT_TRUE(db_->Exec(ctx_, "DROP TABLE restaurant_pos_behavior", {}));
  auto result = psql::VerifySchema(ctx_, *db_, RequiredSchema());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "sqlite schema verification failed: missing table restaurant_pos_behavior");
  // The typed error must be reachable behind the message, and the pointer is null if it is not,
  // hence the assertion before the next line uses it.
  ASSERT_NE(result.error().As<psql::SchemaVerificationError>(), nullptr);
  // The requirement also says what needs the table, which the message text leaves out.
  EXPECT_EQ(result.error().As<psql::SchemaVerificationError>()->required_by, "restaurant POS open-order limits");
}

// Checks that neither ledger table accepts an update or a delete, and that the refused statements
// leave the rows unchanged.
TEST_F(SchemaTest, FinancialLedgerIsAppendOnly) {
  // The rows must exist before the refusals are tried: SQLite triggers fire once per affected row,
  // so on an empty table the same statements would succeed.
  ASSERT_TRUE(db_->Exec(ctx_,
                        "INSERT INTO financial_operations (id, edge_operation_id, restaurant_id, device_id, "
                        "cash_session_id, shift_id, original_shift_id, check_id, precheck_id, operation_type, "
                        "operation_kind, amount, currency, business_date_local, inventory_disposition, reason, "
                        "created_by_employee_id, created_at) VALUES ('op1', 'e1', 'r1', 'd1', 'cs1', 's1', 's1', "
                        "'c1', 'p1', 'refund', 'full', 500, 'RUB', '2026-12-15', 'none', 'guest', 'emp1', "
                        "'2026-12-15T10:00:00Z')",
                        {}));
  ASSERT_TRUE(db_->Exec(ctx_,
                        "INSERT INTO financial_operation_items (id, operation_id, scope, amount, currency, "
                        "created_at) VALUES ('it1', 'op1', 'whole_check', 500, 'RUB', '2026-12-15T10:00:00Z')",
                        {}));
  // Each statement is paired with the text its trigger raises. The two texts do not contain each
  // other, so a match also shows which table refused.
  struct Case {
    std::string sql, refusal;
  } cases[] = {
      {"DELETE FROM financial_operations WHERE id = 'op1'", "financial_operations are append-only"},
      {"UPDATE financial_operations SET amount = 1 WHERE id = 'op1'", "financial_operations are append-only"},
      {"UPDATE financial_operations SET status = 'void'", "financial_operations are append-only"},
      {"DELETE FROM financial_operation_items", "financial_operation_items are append-only"},
      {"UPDATE financial_operation_items SET amount = 1 WHERE id = 'it1'", "financial_operation_items are append-only"},
  };
  for (const auto& c : cases) {
    auto refused = db_->Exec(ctx_, c.sql, {});
    ASSERT_FALSE(refused) << c.sql;
    // Searched for as a part of the message, since the database layer may add its own words around
    // the trigger's text.
    EXPECT_NE(refused.error().Text().find(c.refusal), std::string::npos) << refused.error().Text();
  }
  std::string kept;
  ASSERT_TRUE(db_->QueryRow(ctx_,
                            "SELECT o.amount || ' ' || o.status || ' ' || i.amount FROM financial_operations o "
                            "JOIN financial_operation_items i ON i.operation_id = o.id",
                            {})
                  .Scan(kept));
  // The insert gave no status, so recorded comes from the schema itself. The amounts still being
  // 500 shows that none of the attempted updates to 1 took effect.
  EXPECT_EQ(kept, "500 recorded 500");
  int64_t triggers = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_,
                            "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                            "('financial_operations_no_delete', 'financial_operation_items_no_delete', "
                            "'financial_operations_no_update', 'financial_operation_items_no_update')",
                            {})
                  .Scan(triggers));
  // Two tables with one trigger each against delete and against update. Counting them by name
  // catches a renamed trigger, which the refusals above would not.
  EXPECT_EQ(triggers, 4);
}

// A database written before times took one width: the migration pads the
// stored times of every table, the ledger's included, and leaves the cloud's
// own texts and texts of another shape as they were.
TEST(TimeMigrationTest, StoredTimesOfEarlierRowsTakeTheFixedWidth) {
  namespace fs = std::filesystem;
  ::platform::testing::TempDir dir;
  // A private copy of the migrations directory lets the test stop after the second migration, add
  // old rows, and then apply the third.
  const std::string migrations = dir.Join("migrations");
  fs::create_directories(migrations);
  std::vector<fs::path> shipped;
  for (const auto& entry : fs::directory_iterator(MigrationsDir())) shipped.push_back(entry.path());
  // A directory iterator gives no fixed order; sorting puts the numbered files in the order they
  // apply, which the indexes below rely on.
  std::sort(shipped.begin(), shipped.end());
  ASSERT_GE(shipped.size(), 3u);
  // Pins the migration under test to index 2, so a file added before it fails here and not in some
  // confusing later check.
  ASSERT_EQ(shipped[2].filename(), "003_fixed_width_times.sql");
  for (size_t i = 0; i < 2; ++i) fs::copy(shipped[i], migrations);

  Context ctx = Context::Background();
  auto opened = psql::Open(dir.Join("corvane.db"));
  ASSERT_TRUE(opened) << opened.error().Text();
  auto db = std::move(*opened);
  psql::MigrationPolicy policy{"tarvos", "0.1.26", dir.Join("backups"), RequiredSchema()};
  // The first two migrations alone must already satisfy the full schema floor, because the policy
  // is the same one used for the second run.
  ASSERT_TRUE(psql::MigrateDirWithPolicy(ctx, *db, dir.Join("corvane.db"), migrations, policy));
  // The assertion leaves only this lambda, not the test, so a failed insert is recorded while the
  // statements after it still run.
  const auto exec = [&](const std::string& sql) {
    auto done = db->Exec(ctx, sql, {});
    ASSERT_TRUE(done) << sql << ": " << done.error().Text();
  };
  // A ledger time without any fraction, in a table whose rows normally refuse updates.
  exec("INSERT INTO financial_operations (id, edge_operation_id, restaurant_id, device_id, cash_session_id, "
       "shift_id, original_shift_id, check_id, precheck_id, operation_type, operation_kind, amount, currency, "
       "business_date_local, inventory_disposition, reason, created_by_employee_id, created_at) VALUES "
       "('op1', 'e1', 'r1', 'd1', 'cs1', 's1', 's1', 'c1', 'p1', 'refund', 'full', 500, 'EUR', '2026-12-15', "
       "'no_stock_effect', 'guest', 'emp1', '2026-12-15T10:00:00Z')");
  // The first row mixes the node's own updated_at with two times from the cloud, in three
  // different widths. The second holds what the migration must pass over: a NULL, an empty text
  // and a word that is no time.
  exec("INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, source, active, cloud_version, cloud_updated_at, "
       "last_synced_at, updated_at) VALUES ('sl1', 'r1', 'i1', 'cloud', 1, 7, '2026-12-15T10:00:00Z', "
       "'2026-12-15T10:00:00.5Z', '2026-12-15T10:00:00.12Z'), ('sl2', 'r1', 'i2', 'cloud', 1, 7, NULL, '', 'soon')");
  // Fractions of nine, one and eight digits: already full, nearly empty, and one digit short.
  exec("INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, created_at, "
       "updated_at) VALUES ('local', 'n1', 'r1', 'paired', '2026-12-15T10:00:00.123456789Z', '2026-12-15T10:00:00.1Z', '2026-12-15T10:00:00.12345678Z')");

  // Adding the third file to the same directory makes the next run meet existing rows, as an
  // upgrade of a used database does.
  fs::copy(shipped[2], migrations);
  auto migrated = psql::MigrateDirWithPolicy(ctx, *db, dir.Join("corvane.db"), migrations, policy);
  ASSERT_TRUE(migrated) << migrated.error().Text();
  // Returns a value, so it has to use EXPECT: the ASSERT macros work only in functions returning
  // void. A failed scan is recorded and the text read so far is returned.
  const auto text = [&](const std::string& sql) {
    std::string out;
    auto scanned = db->QueryRow(ctx, sql, {}).Scan(out);
    EXPECT_TRUE(scanned) << sql;
    return out;
  };
  // A time without a fraction gains a point and nine zeros before the Z.
  EXPECT_EQ(text("SELECT created_at FROM financial_operations"), "2026-12-15T10:00:00.000000000Z");
  // Only updated_at is padded, from .12 to .120000000; cloud_updated_at stays without a fraction
  // and last_synced_at keeps its single digit.
  EXPECT_EQ(text("SELECT updated_at || ' ' || cloud_updated_at || ' ' || last_synced_at FROM stop_lists "
                 "WHERE id = 'sl1'"),
            "2026-12-15T10:00:00.120000000Z 2026-12-15T10:00:00Z 2026-12-15T10:00:00.5Z")
      << "the cloud's texts keep the form it sent";
  EXPECT_EQ(text("SELECT updated_at FROM stop_lists WHERE id = 'sl2'"), "soon");
  // The nine-digit time is unchanged, .1 becomes .100000000 and .12345678 becomes .123456780:
  // zeros are added on the right, so the instant stays the same.
  EXPECT_EQ(text("SELECT paired_at || ' ' || created_at || ' ' || updated_at FROM edge_node_identity"),
            "2026-12-15T10:00:00.123456789Z 2026-12-15T10:00:00.100000000Z 2026-12-15T10:00:00.123456780Z");
  // The migration has just changed a ledger row, which the update trigger forbids in normal use,
  // so this checks that the protection is in force afterwards.
  auto refused = db->Exec(ctx, "UPDATE financial_operations SET amount = 1", {});
  ASSERT_FALSE(refused) << "the ledger is append-only again";
  EXPECT_NE(refused.error().Text().find("financial_operations are append-only"), std::string::npos);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
