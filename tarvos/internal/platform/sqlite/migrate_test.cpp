/*
 * Drives the migration against real database files in a temporary directory and checks what it
 * leaves behind: tables, bookkeeping rows, backups and error texts. Most tests write ".sql" files,
 * call Run with a module version, then query the same handle through Column. A second Run in one
 * test plays a later start of the program, often with a new version or an edited file. Two tests
 * need no database and call the directive parser and the version comparison directly.
 */
#include "tarvos/internal/platform/sqlite/migrate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/open.h"

namespace tarvos::platform::sqlite {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory and an open database without migrations. The
// directory is declared before the handle, so the handle is destroyed first, while its files still
// exist.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  // The old handle is released before the path is opened again, so two handles never overlap.
  void Reopen() {
    db_.reset();
    auto opened = Open(DbPath());
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
  }
  std::string DbPath() const { return dir_.Join("data/corvane.db"); }
  std::string Migrations() const { return dir_.Join("migrations"); }
  // Writing a name a second time replaces the file, which is how the tests imitate an edited
  // migration.
  void File(const std::string& name, const std::string& body) { dir_.Write("migrations/" + name, body); }

  Status Run(const std::string& version, std::vector<SchemaRequirement> required = {}) {
    MigrationPolicy policy{"tarvos", version, dir_.Join("backups"), std::move(required)};
    return MigrateDirWithPolicy(ctx_, *db_, DbPath(), Migrations(), policy);
  }

  // Returns the first column of the result as text, so numbers are compared as strings such as
  // "3". A failed query is reported as a test failure and yields an empty list.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    auto rows = db_->Query(ctx_, sql, {});
    EXPECT_TRUE(rows) << rows.error().Text();
    while (rows && rows->Next()) {
      std::string value;
      EXPECT_TRUE(rows->Scan(value));
      out.push_back(value);
    }
    return out;
  }

  size_t Backups() const {
    // Iterating over a directory that does not exist would throw, and it does not exist until a
    // backup is made.
    if (!fs::exists(dir_.Join("backups"))) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_.Join("backups")), fs::directory_iterator()));
  }

  ::platform::testing::TempDir dir_;
  Context ctx_ = Context::Background();
  std::unique_ptr<::platform::sqlite::Database> db_;
};

// The names sort as '1' before 'B' before 'a' by byte value. "x.SQL" and the directory "y.sql"
// must be passed over; running the text in "x.SQL" would fail the whole run.
TEST_F(MigrateTest, AppliesSqlFilesInByteOrderAndRecordsThem) {
  File("10_x.sql", "CREATE TABLE log (name TEXT);\nINSERT INTO log VALUES ('10_x');\n");
  File("B.sql", "INSERT INTO log VALUES ('B');");
  File("a.sql", "INSERT INTO log VALUES ('a');");
  File("x.SQL", "this is not sql");
  fs::create_directories(Migrations() + "/y.sql");

  ASSERT_TRUE(Run("0.1.26"));
  EXPECT_EQ(Column("SELECT name FROM log ORDER BY rowid"), (std::vector<std::string>{"10_x", "B", "a"}));
  EXPECT_EQ(Column("SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"10_x.sql", "B.sql", "a.sql"}));
  // The schema version is the last file in byte order, and 64 is the length of a SHA-256 digest in
  // hex.
  EXPECT_EQ(Column("SELECT module_name || ' ' || module_version || ' ' || schema_version || ' ' || "
                   "length(checksum_sha256) || ' ' || status FROM db_runtime_versions"),
            (std::vector<std::string>{"tarvos 0.1.26 a.sql 64 applied"}));
  EXPECT_EQ(Backups(), 0u) << "a new database is never backed up";

  // Same version, nothing new: verification only, nothing applied twice.
  ASSERT_TRUE(Run("0.1.26"));
  EXPECT_EQ(Column("SELECT count(*) FROM log"), (std::vector<std::string>{"3"}));
}

// A migration's index builds sort in temporary files, whatever the writer
// keeps in memory otherwise; the writer's own setting comes back after.
TEST_F(MigrateTest, MigrationsSortOnDiskAndTheWritersSettingComesBack) {
  // The migration records the setting in force while it runs, which could not be observed from
  // outside once the run is over.
  File("1.sql", "CREATE TABLE seen (temp_store INTEGER);\n"
                "INSERT INTO seen SELECT temp_store FROM pragma_temp_store;\n");
  ASSERT_TRUE(Run("0.1.26"));
  // In SQLite 1 stands for FILE and 2 for MEMORY, so the second check shows the handle's own
  // setting restored.
  EXPECT_EQ(Column("SELECT temp_store FROM seen"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Column("PRAGMA temp_store"), (std::vector<std::string>{"2"}));
}

// The same version with a changed checksum is a mismatch; a higher version turns on reapply and
// the file runs again from the top. Both statements use IF NOT EXISTS so that the second run of
// the file succeeds.
TEST_F(MigrateTest, EditedFileIsRefusedUntilTheVersionGrows) {
  File("001.sql", "CREATE TABLE IF NOT EXISTS t (id INTEGER);");
  ASSERT_TRUE(Run("0.1.26"));
  std::string old_sum = Column("SELECT checksum_sha256 FROM schema_migrations")[0];

  File("001.sql", "CREATE TABLE IF NOT EXISTS t (id INTEGER);\nCREATE TABLE IF NOT EXISTS u (id INTEGER);");
  auto refused = Run("0.1.26");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("sqlite migration checksum mismatch for 001.sql: database=" +
                                                 old_sum + " file="))
      << refused.error().Text();
  EXPECT_TRUE(Column("SELECT name FROM sqlite_master WHERE name = 'u'").empty());

  ASSERT_TRUE(Run("0.1.27"));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE name = 'u'").size(), 1u);
  EXPECT_NE(Column("SELECT checksum_sha256 FROM schema_migrations")[0], old_sum);
  EXPECT_EQ(Column("SELECT module_version FROM db_runtime_versions")[0], "0.1.27");
  // Only the upgrade leaves a backup: the first run found no user tables, and the refused one
  // stopped before the backup step.
  ASSERT_EQ(Backups(), 1u);
  std::string name = fs::directory_iterator(dir_.Join("backups"))->path().filename().string();
  EXPECT_TRUE(name.starts_with("tarvos_backup_before_upgrade_0.1.26_to_0.1.27_")) << name;
}

TEST_F(MigrateTest, LegacyEmptyChecksumIsAdoptedAndVanishedFilesIgnored) {
  File("001.sql", "CREATE TABLE t (id INTEGER);");
  ASSERT_TRUE(Run("0.1.26"));
  // Blanks the stored checksum, as in a row written before checksums existed, and adds a row with
  // no file behind it. The next run must store the checksum and leave the extra row alone.
  ASSERT_TRUE(db_->Exec(ctx_, "UPDATE schema_migrations SET checksum_sha256 = ''; "
                              "INSERT INTO schema_migrations (version) VALUES ('gone.sql')",
                        {}));
  ASSERT_TRUE(Run("0.1.26")) << "the file must not run again (CREATE TABLE would fail)";
  EXPECT_EQ(Column("SELECT length(checksum_sha256) FROM schema_migrations WHERE version = '001.sql'")[0], "64");
}

// 002.sql is pending when the older version starts, yet it must not run: the version comparison
// comes before the files are read.
TEST_F(MigrateTest, DowngradeIsRefusedAndChangesNothing) {
  File("001.sql", "CREATE TABLE t (id INTEGER);");
  ASSERT_TRUE(Run("0.1.26"));
  File("002.sql", "CREATE TABLE u (id INTEGER);");
  auto refused = Run("0.1.25");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "database schema is newer than application; downgrade is not supported: database=0.1.26 "
            "application=0.1.25");
  EXPECT_TRUE(Column("SELECT name FROM sqlite_master WHERE name = 'u'").empty());
  EXPECT_EQ(Backups(), 0u);
}

// SQLite rolls back CREATE TABLE like any other change, so the table from 001.sql and the
// bookkeeping tables disappear together with the failed file.
TEST_F(MigrateTest, FailedFileRollsBackTheWholeRun) {
  File("001.sql", "CREATE TABLE t (id INTEGER);");
  File("002.sql", "CREATE TABLE u (id INTEGER);\nINSERT INTO missing VALUES (1);");
  auto failed = Run("0.1.26");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("sqlite migration: apply 002.sql: no such table: missing"))
      << failed.error().Text();
  EXPECT_TRUE(Column("SELECT name FROM sqlite_master").empty()) << "bookkeeping tables are created in the run too";
}

TEST_F(MigrateTest, SchemaVerificationNamesTheFirstMissingObject) {
  File("001.sql", "CREATE TABLE t (id INTEGER, name TEXT);\nCREATE INDEX t_name ON t (name);\n"
                  "CREATE TABLE other (id INTEGER);");
  // The second case asks for "Name" where the column is "name", which fixes the comparison as
  // case-sensitive.
  struct Case {
    SchemaRequirement req;
    std::string want;
    std::string type;
  } cases[] = {
      {{"nope", {}, {}, "who", "001_init.sql", ""}, "sqlite schema verification failed: missing table nope", "table"},
      {{"t", {"id", "Name"}, {}, "", "", ""}, "sqlite schema verification failed: missing column t.Name", "column"},
      {{"t", {"id"}, {"t_name", "t_gone"}, "", "", ""}, "sqlite schema verification failed: missing index t_gone on t",
       "index"},
  };
  for (const auto& c : cases) {
    // The first requirement is met in each case, even though t_name is an index on t and not on
    // other, because indexes are matched by name only. The reported failure therefore comes from
    // c.req.
    auto failed = Run("0.1.26", {{"other", {"id"}, {"t_name"}, "", "", ""}, c.req});
    ASSERT_FALSE(failed) << c.want;
    EXPECT_EQ(failed.error().Text(), c.want);
    const auto* detail = failed.error().As<SchemaVerificationError>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->object_type, c.type);
    EXPECT_EQ(detail->required_by, c.req.required_by);
    EXPECT_EQ(detail->recovery_action, kDefaultRecoveryAction);
    // The rollback also lets the next case run the plain CREATE TABLE statements of 001.sql again.
    EXPECT_TRUE(Column("SELECT name FROM sqlite_master WHERE name = 't'").empty()) << "rolled back";
  }
  // The requirement with the blank table name is skipped instead of failing.
  ASSERT_TRUE(Run("0.1.26", {{"t", {"id", "name"}, {"t_name"}, "", "", ""}, {" ", {}, {}, "", "", ""}}));
}

// The old table has neither a checksum nor a status column, and there is no runtime version table.
// The file is recorded but runs again, because the age of the database is unknown; the missing
// version appears as "unknown" in the backup name.
TEST_F(MigrateTest, OlderDatabaseWithoutRuntimeTableIsBackedUpAndReapplied) {
  ASSERT_TRUE(db_->Exec(ctx_, "CREATE TABLE schema_migrations (version TEXT PRIMARY KEY);"
                              "INSERT INTO schema_migrations VALUES ('001.sql');"
                              "CREATE TABLE t (id INTEGER);",
                        {}));
  File("001.sql", "CREATE TABLE IF NOT EXISTS t (id INTEGER);\nCREATE TABLE IF NOT EXISTS u (id INTEGER);");
  ASSERT_TRUE(Run("0.1.26"));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE name = 'u'").size(), 1u);
  EXPECT_EQ(Column("SELECT length(checksum_sha256) || status FROM schema_migrations")[0], "64applied");
  ASSERT_EQ(Backups(), 1u);
  EXPECT_TRUE(fs::directory_iterator(dir_.Join("backups"))
                  ->path()
                  .filename()
                  .string()
                  .starts_with("tarvos_backup_before_upgrade_unknown_to_0.1.26_"));
}

// A column repair runs only if its table exists and lacks the column, an index repair only if the
// index is absent, and repair-sql unconditionally. The second t_id block is skipped because the
// first has just created the index, so the condition is tested as each block's turn comes. The
// directive with a space after the colon is an ordinary comment, and the line after it stays in
// the repair-sql block.
TEST_F(MigrateTest, RepairBlocksRunOnlyWhenNeeded) {
  File("001.sql",
       "CREATE TABLE t (id INTEGER);\n"
       "CREATE TABLE log (what TEXT);\n"
       "-- sqlite:repair-column t note\n"
       "ALTER TABLE t ADD COLUMN note TEXT;\n"
       "INSERT INTO log VALUES ('column');\n"
       "  -- sqlite:repair-column t id\n"
       "INSERT INTO log VALUES ('existing column');\n"
       "-- sqlite:repair-column missing_table x\n"
       "INSERT INTO log VALUES ('missing table');\n"
       "-- sqlite:repair-index t_id\r\n"
       "CREATE INDEX t_id ON t (id);\n"
       "INSERT INTO log VALUES ('index');\n"
       "-- sqlite:repair-index t_id\n"
       "INSERT INTO log VALUES ('index again');\n"
       "-- sqlite:repair-sql\n"
       "INSERT INTO log VALUES ('sql');\n"
       "-- sqlite: repair-sql is only a comment\n"
       "INSERT INTO log VALUES ('after comment');\n");
  ASSERT_TRUE(Run("0.1.26"));
  EXPECT_EQ(Column("SELECT what FROM log ORDER BY rowid"),
            (std::vector<std::string>{"column", "index", "sql", "after comment"}));
}

// A bad directive is an error and not a comment, so a misspelt repair cannot be skipped unnoticed.
TEST(RepairParseTest, DirectiveErrors) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"-- sqlite:repair-column t\nSELECT 1;", "sqlite repair: repair-column requires table and column"},
      {"-- sqlite:repair-sql now\nSELECT 1;", "sqlite repair: repair-sql does not accept arguments"},
      {"-- sqlite:repair-index\n", "sqlite repair: repair-index requires index"},
      {"-- sqlite:repair-table t\n", "sqlite repair: unsupported directive \"repair-table\""},
      {"-- sqlite:repair-\n", "sqlite repair: unsupported directive \"repair-\""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRepairBlocks(c.body);
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_EQ(parsed.error().Text(), c.want);
  }
  auto only_repairs = ParseRepairBlocks("-- sqlite:repair-sql\nSELECT 1;");
  ASSERT_TRUE(only_repairs);
  EXPECT_TRUE(only_repairs->main.empty());
  ASSERT_EQ(only_repairs->repairs.size(), 1u);
  // The body had no final newline; the parsed block ends with one.
  EXPECT_EQ(only_repairs->repairs[0].sql, "SELECT 1;\n");
}

// The directive lacks its column name. The error carries the prefix with the file name that the
// apply step adds.
TEST_F(MigrateTest, MalformedDirectiveFailsBeforeAnyStatement) {
  File("001.sql", "CREATE TABLE t (id INTEGER);\n-- sqlite:repair-column t\n");
  auto failed = Run("0.1.26");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "sqlite migration: apply 001.sql: sqlite repair: repair-column requires table and column");
}

// Segments compare as numbers, so 0.1.3 is older than 0.1.26. A leading "v" and a "-rc1" or
// "+build7" suffix do not count, an empty target is never an upgrade, and fewer than three
// segments is an error.
TEST(ModuleVersionTest, UpgradeDecisions) {
  struct Case {
    std::string current, target;
    int want;  // 1 upgrade, 0 not, -1 error
    std::string error;
  } cases[] = {
      {"", "0.1.26", 1, ""},
      {"0.1.26", "", 0, ""},
      {"v0.1.26", "0.1.26", 0, ""},
      {"0.1.26-rc1", "0.1.26", 0, ""},
      {"0.1.26+build7", "0.1.26", 0, ""},
      {"0.1.3", "0.1.26", 1, ""},
      {"0.1", "0.1.26", -1, "invalid module version \"0.1\": expected semantic version major.minor.patch"},
      {"0.1.26", "0.x.1", -1, "invalid module version \"0.x.1\": invalid semantic segment \"x\""},
      {"1.0.0", "0.9.9", -1,
       "database schema is newer than application; downgrade is not supported: database=1.0.0 application=0.9.9"},
  };
  for (const auto& c : cases) {
    auto got = ShouldUpgradeVersion(c.current, c.target);
    if (c.want < 0) {
      ASSERT_FALSE(got) << c.current << " -> " << c.target;
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want == 1) << c.current << " -> " << c.target;
    }
  }
}

TEST_F(MigrateTest, MissingDirectoryFailsBeforeTheTransaction) {
  // Built by hand because Run always uses the fixture's own migrations directory.
  MigrationPolicy policy{"tarvos", "0.1.26", "", {}};
  auto failed = MigrateDirWithPolicy(ctx_, *db_, DbPath(), dir_.Join("nowhere"), policy);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("sqlite migration: read migration dir " + dir_.Join("nowhere")));
}

}  // namespace
}  // namespace tarvos::platform::sqlite
