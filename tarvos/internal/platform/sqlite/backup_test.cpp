/*
 * Tests backups end to end: each BackupTest case opens a real database in a temporary directory,
 * calls BackupDatabase and looks at the returned path, the error or what lies on disk. Request
 * supplies a fully filled request whose target is the directory bk, and some cases blank out
 * fields from there. The failure cases check that nothing is left behind, and the name sanitizer
 * is tested alone from a table.
 */
#include "tarvos/internal/platform/sqlite/backup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <regex>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/open.h"

namespace tarvos::platform::sqlite {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeFilenameTokenTest, Table) {
  // Five two-byte letters give five underscores, and a byte that is no valid UTF-8 gives one.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"tarvos", "tarvos"},     {"  0.1.26  ", "0.1.26"}, {"", "unknown"},          {"   ", "unknown"},
      {"a b/c", "a_b_c"},       {"Пятёр", "_____"},       {"x\xff" "y", "x_y"},     {"cloud_version_42", "cloud_version_42"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeFilenameToken(c.in), c.want) << c.in;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Open(dir_.Join("data/corvane.db"));
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->Exec(ctx_, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept');", {}));
  }
  BackupRequest Request() const {
    // The blanks around the action are there to be trimmed; the file name must not show them.
    return {dir_.Join("data/corvane.db"), dir_.Join("bk"), " backup_before_data_load ", "tarvos", "local_snapshot",
            "cloud_version_42", "full_snapshot"};
  }
  ::platform::testing::TempDir dir_;
  Context ctx_ = Context::Background();
  // Declared after dir_, so the handle is destroyed before the directory object is.
  std::unique_ptr<::platform::sqlite::Database> db_;
};

TEST_F(BackupTest, WritesACompleteCopyUnderTheDocumentedName) {
  auto path = BackupDatabase(ctx_, *db_, Request());
  ASSERT_TRUE(path) << path.error().Text();
  std::string name = fs::path(*path).filename().string();
  EXPECT_TRUE(std::regex_match(
      name, std::regex(R"(tarvos_backup_before_data_load_local_snapshot_to_cloud_version_42_\d{8}T\d{6}Z\.db)")))
      << name;
  auto copy = Open(*path);
  ASSERT_TRUE(copy);
  std::string value;
  ASSERT_TRUE((*copy)->QueryRow(ctx_, "SELECT v FROM t", {}).Scan(value));
  EXPECT_EQ(value, "kept");
}

TEST_F(BackupTest, NamePartsForBlankInputs) {
  BackupRequest request = Request();
  request.module_name = " ";
  request.action = "";
  request.current_version = "";
  request.target_version = "";
  request.backup_dir = "";
  auto path = BackupDatabase(ctx_, *db_, request);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(fs::path(*path).parent_path(), fs::path(dir_.Join("data/backups")));
  EXPECT_TRUE(std::regex_match(fs::path(*path).filename().string(), std::regex(R"(unknown_backup_\d{8}T\d{6}Z\.db)")));

  request.current_version = "";
  request.target_version = "0.1.26";
  auto upgrade = BackupDatabase(ctx_, *db_, request);
  ASSERT_TRUE(upgrade);
  EXPECT_NE(upgrade->find("unknown_backup_unknown_to_0.1.26_"), std::string::npos) << *upgrade;
}

TEST_F(BackupTest, SecondBackupInTheSameSecondGetsASuffixAndKeepsTheFirst) {
  auto first = BackupDatabase(ctx_, *db_, Request());
  auto second = BackupDatabase(ctx_, *db_, Request());
  ASSERT_TRUE(first && second);
  // Holds too when the clock ticks over between the calls, since the stamps then differ.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::exists(*first));
  EXPECT_TRUE(fs::exists(*second));
}

TEST_F(BackupTest, BlankDatabasePathFailsBeforeAnyDirectory) {
  BackupRequest request = Request();
  request.db_path = "  ";
  auto failed = BackupDatabase(ctx_, *db_, request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "sqlite backup failed: db path is required");
  EXPECT_FALSE(fs::exists(dir_.Join("bk")));
}

TEST_F(BackupTest, CancelledCallerLeavesNoPartialFile) {
  auto [ctx, cancel] = Context::WithCancel(ctx_);
  cancel();
  auto failed = BackupDatabase(ctx, *db_, Request());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(::platform::kCanceled));
  // bk is made before the connection is asked for, so it exists even here; is_empty would throw on
  // a missing path.
  EXPECT_TRUE(fs::is_empty(dir_.Join("bk")));
}

TEST_F(BackupTest, AFullDiskFailsWithTheEnginesReasonAndLeavesNoPartialFile) {
  // Written before the limit is set; 400000 bytes of data cannot fit in a copy capped at 65536.
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO t VALUES (randomblob(400000))", {}));
  // The file size limit stands in for a full disk: the copy's writes fail.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Past the limit a write raises SIGXFSZ, which ends the process unless ignored; ignored, the
  // write fails with an error the engine can report.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = BackupDatabase(ctx_, *db_, Request());
  // Restored before the assertions, since a failed ASSERT returns at once and would leave later
  // tests under the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "sqlite backup: disk I/O error");
  EXPECT_TRUE(fs::is_empty(dir_.Join("bk")));
}

}  // namespace
}  // namespace tarvos::platform::sqlite
