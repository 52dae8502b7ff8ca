/*
 * Exercises the runtime gate and the opening of database files. The gate tests pass hand-built
 * reports straight to ValidateRuntimeReport, so they need no engine and can name versions and
 * settings the linked engine would not give. The open tests run Open on paths in a temporary
 * directory, or on ":memory:", and read the settings back through the returned handle. Where an
 * older file matters, a raw handle first writes it without Open's settings and is closed before
 * Open sees it, because the rebuild needs the file to itself.
 */
#include "tarvos/internal/platform/sqlite/open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace tarvos::platform::sqlite {
namespace {

// Every setting passes, with the busy timeout at its lowest accepted value, so a refusal can come
// only from the version.
RuntimeReport GoodReport(std::string version) { return {std::move(version), "wal", 1, 1, 5000}; }

// Pinned backports match by exact text: 3.50.7 passes, while the later patch 3.50.8 is compared
// with 3.51.3 and refused. The two refusals differ by range: 3.36.9 is under the functional
// minimum, while 3.37.0 and 3.51.2 reach it but not the baseline.
TEST(RuntimeGateTest, EngineVersionTable) {
  struct Case {
    std::string version;
    std::string want;  // empty: accepted; otherwise a fragment of the refusal
  } cases[] = {
      {"3.51.3", ""},
      {"3.53.2", ""},
      {"4.0.0", ""},
      {"3.50.7", ""},
      {"3.44.6", ""},
      {"3.51.2", "does not satisfy required production WAL pilot baseline 3.51.3 or pinned backport 3.44.6/3.50.7; "
                 "functional minimum is 3.37.0"},
      {"3.50.8", "does not satisfy"},
      {"3.37.0", "does not satisfy"},
      {"3.36.9", "sqlite_version 3.36.9 is below functional minimum 3.37.0; required production WAL pilot baseline "
                 "is 3.51.3 or pinned backport 3.44.6/3.50.7"},
      {"3.51", "sqlite runtime gate failed: invalid sqlite_version \"3.51\": expected major.minor.patch"},
      {"3.x.1", "invalid sqlite_version \"3.x.1\""},
  };
  for (const auto& c : cases) {
    auto status = ValidateRuntimeReport(GoodReport(c.version));
    if (c.want.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not asked of an
      // accepted report.
      EXPECT_TRUE(status) << c.version << ": " << status.error().Text();
    } else {
      ASSERT_FALSE(status) << c.version;
      // A fragment is enough here; the long ones also fix the backports' sorted order, 3.44.6
      // before 3.50.7, which is the reverse of their declaration.
      EXPECT_NE(status.error().Text().find(c.want), std::string::npos) << status.error().Text();
    }
  }
}

// Each refused row changes one setting of an accepted report, so the message must name that
// setting. The journal mode ignores case, the timeout is a minimum (60000 passes, 4999 does not),
// and synchronous must be exactly 1: even the stricter 2 is refused.
TEST(RuntimeGateTest, SettingsRules) {
  struct Case {
    RuntimeReport report;
    std::string want;
  } cases[] = {
      {{"3.53.2", "WAL", 1, 1, 5000}, ""},
      {{"3.53.2", "wal", 1, 1, 60000}, ""},
      {{"3.53.2", "memory", 1, 1, 5000}, "sqlite runtime gate failed: PRAGMA journal_mode = \"memory\", want WAL"},
      {{"3.53.2", "wal", 2, 1, 5000}, "sqlite runtime gate failed: PRAGMA synchronous = 2, want 1 (NORMAL)"},
      {{"3.53.2", "wal", 1, 0, 5000}, "sqlite runtime gate failed: PRAGMA foreign_keys = 0, want 1 (ON)"},
      {{"3.53.2", "wal", 1, 1, 4999}, "sqlite runtime gate failed: PRAGMA busy_timeout = 4999, want at least 5000"},
  };
  for (const auto& c : cases) {
    auto status = ValidateRuntimeReport(c.report);
    if (c.want.empty()) {
      EXPECT_TRUE(status) << status.error().Text();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), c.want);
    }
  }
}

TEST(OpenTest, CreatesMissingDirectoriesAndPassesTheGate) {
  ::platform::testing::TempDir dir;
  // None of a, b and c exists yet, so Open has to create the whole chain before the engine can
  // create the file.
  std::string path = dir.Join("a/b/c/corvane.db");
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_TRUE(std::filesystem::exists(path));
  auto [report, gate] = EnsureRuntimeGate(::platform::Context::Background(), **db);
  ASSERT_TRUE(gate) << gate.error().Text();
  // Names the exact engine version, so moving to another SQLite release means changing this line
  // too.
  EXPECT_EQ(report.sqlite_version, "3.53.2");
  EXPECT_EQ(report.journal_mode, "wal");
  EXPECT_EQ(report.synchronous, 1);
  EXPECT_EQ(report.foreign_keys, 1);
  EXPECT_EQ(report.busy_timeout_ms, 5000);
  // The writer keeps a statement's undo in memory.
  int64_t writer_temp = -1;
  ASSERT_TRUE((*db)->QueryRow(::platform::Context::Background(), "PRAGMA temp_store", {}).Scan(writer_temp));
  // 2 is MEMORY, which only the writer's settings ask for; the readers' settings leave temp_store
  // alone.
  EXPECT_EQ(writer_temp, 2);
}

TEST(OpenTest, FilesOldAndNewGiveFreePagesBackOnRequest) {
  // A new file is incremental from its first table; a file made before
  // (auto_vacuum NONE) is rebuilt once as it opens, keeping its rows and
  // leaving no log the size of the file behind.
  ::platform::testing::TempDir dir;
  const auto ctx = ::platform::Context::Background();
  const std::string fresh = dir.Join("fresh.db"), old = dir.Join("old.db");
  {
    auto raw = ::platform::sqlite::Database::OpenRaw(old);
    ASSERT_TRUE(raw) << raw.error().Text();
    // 2000 rows of 500 characters make about 1 MB, enough for a log left behind by the rebuild to
    // stand out against the file size below.
    ASSERT_TRUE((*raw)->Exec(ctx,
                             "PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT); "
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                             "INSERT INTO t SELECT printf('%0500d', i) FROM n",
                             {}));
    int64_t mode = -1;
    ASSERT_TRUE((*raw)->QueryRow(ctx, "PRAGMA auto_vacuum", {}).Scan(mode));
    // Without this the file might already be incremental, and the rebuild would be skipped
    // unnoticed.
    ASSERT_EQ(mode, 0);
    (*raw)->Close();
  }
  for (const std::string& path : {fresh, old}) {
    SCOPED_TRACE(path);
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().Text();
    // The mode requested by Open takes effect with the first table, so the new file needs one
    // before it is read back.
    if (path == fresh) ASSERT_TRUE((*db)->Exec(ctx, "CREATE TABLE t (v TEXT)", {}));
    int64_t mode = -1, temp_store = -1;
    ASSERT_TRUE((*db)->QueryRow(ctx, "PRAGMA auto_vacuum", {}).Scan(mode));
    // Open discards a failed conversion and still succeeds, so this check is what notices one.
    EXPECT_EQ(mode, 2);
    ASSERT_TRUE((*db)->QueryRow(ctx, "PRAGMA temp_store", {}).Scan(temp_store));
    // The rebuild switches temp_store to FILE; for the old file this shows that the writer's
    // settings were put back.
    EXPECT_EQ(temp_store, 2);
    int64_t rows = -1;
    ASSERT_TRUE((*db)->QueryRow(ctx, "SELECT count(*) FROM t", {}).Scan(rows));
    EXPECT_EQ(rows, path == fresh ? 0 : 2000);
    if (path == old) {
      std::error_code ec;
      // Measured while the database is open, since closing the last connection normally removes
      // the log. If the log were missing, file_size would return its error value, the largest
      // uintmax_t, and the check would fail.
      EXPECT_LT(std::filesystem::file_size(path + "-wal", ec), std::filesystem::file_size(path) / 2);
    }
    (*db)->Close();
  }
}

TEST(OpenTest, ANewFileGetsSmallPagesAndAnOlderFileKeepsItsOwn) {
  // Large pages multiply the log bytes of every sale; a file made with them
  // keeps them, through the one-time rebuild too.
  ::platform::testing::TempDir dir;
  const auto ctx = ::platform::Context::Background();
  const std::string fresh = dir.Join("fresh.db"), large = dir.Join("large.db");
  {
    auto raw = ::platform::sqlite::Database::OpenRaw(large);
    ASSERT_TRUE(raw) << raw.error().Text();
    // The page size comes first because switching to WAL already writes the file and fixes it. No
    // auto_vacuum is set, so Open also has to rebuild this file.
    ASSERT_TRUE((*raw)->Exec(ctx, "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT)", {}));
    (*raw)->Close();
  }
  struct Case {
    std::string path;
    int64_t page_size;
  } cases[] = {{fresh, 4096}, {large, 16384}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto db = Open(c.path);
    ASSERT_TRUE(db) << db.error().Text();
    // The large file already has t, the fresh one does not; the insert works for both.
    ASSERT_TRUE((*db)->Exec(ctx, "CREATE TABLE IF NOT EXISTS t (v TEXT); INSERT INTO t VALUES ('x')", {}));
    int64_t page_size = -1, mode = -1;
    ASSERT_TRUE((*db)->QueryRow(ctx, "PRAGMA page_size", {}).Scan(page_size));
    EXPECT_EQ(page_size, c.page_size);
    ASSERT_TRUE((*db)->QueryRow(ctx, "PRAGMA auto_vacuum", {}).Scan(mode));
    EXPECT_EQ(mode, 2);
    (*db)->Close();
  }
}

// The readers take their settings on first use, not at open; each of them,
// held at once so every one is leased, must still read only, with its own
// small cache and the shared connection settings.
TEST(OpenTest, EveryReaderIsSetUpBeforeItsFirstRead) {
  ::platform::testing::TempDir dir;
  auto db = Open(dir.Join("corvane.db"));
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_GT((*db)->Readers(), 1u);
  // Declared after db, so the open cursors are destroyed before the database they read from.
  std::vector<::platform::sqlite::Rows> held;
  held.reserve((*db)->Readers());
  for (size_t i = 0; i < (*db)->Readers(); ++i) {
    // One row carries all three settings, so they surely come from the same reader; separate
    // queries could be served by different ones.
    auto rows = (*db)->Query(::platform::Context::Background(),
                             "SELECT q.query_only, c.cache_size, f.foreign_keys FROM pragma_query_only AS q, "
                             "pragma_cache_size AS c, pragma_foreign_keys AS f",
                             {});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_TRUE(rows->Next()) << i;
    int64_t query_only = 0, cache_size = 0, foreign_keys = 0;
    ASSERT_TRUE(rows->Scan(query_only, cache_size, foreign_keys));
    EXPECT_EQ(query_only, 1) << "reader " << i;
    // A negative cache size counts KiB, so this is 1 MiB.
    EXPECT_EQ(cache_size, -1024) << "reader " << i;
    EXPECT_EQ(foreign_keys, 1) << "reader " << i;
    // Keeping the cursor open keeps its reader leased, which pushes the next round on to another
    // one.
    held.push_back(std::move(*rows));
  }
}

// An in-memory database keeps journal mode "memory" when asked for WAL, and the engine reports no
// error. ConfigureRuntime does not look at the mode it gets back, so the refusal comes from the
// gate, without the configure prefix.
TEST(OpenTest, InMemoryDatabaseIsRefusedByTheJournalRule) {
  auto db = Open(":memory:");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Text(), "sqlite runtime gate failed: PRAGMA journal_mode = \"memory\", want WAL");
}

TEST(OpenTest, UnopenableFileFailsAsConfigureError) {
  ::platform::testing::TempDir dir;
  std::filesystem::create_directories(dir.Join("taken.db"));  // a directory where the file should be
  auto db = Open(dir.Join("taken.db"));
  ASSERT_FALSE(db);
  // Only the prefix is compared, because the rest is the cause's own text. Failures to open and to
  // configure share it.
  EXPECT_TRUE(db.error().Text().starts_with("configure sqlite runtime: ")) << db.error().Text();
}

}  // namespace
}  // namespace tarvos::platform::sqlite
