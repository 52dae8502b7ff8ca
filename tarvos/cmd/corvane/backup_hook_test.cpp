/*
 * Runs the backup hook against a real database in a temporary directory, once with a usable backup
 * directory and once with one that cannot be created. The first run checks the file it leaves, the
 * second only that an error comes back.
 */
#include "tarvos/cmd/corvane/backup_hook.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/open.h"

namespace tarvos::cmd::corvane {
namespace {

namespace fs = std::filesystem;

TEST(MasterDataBackupHookTest, CopiesTheLiveDatabaseUnderTheDataLoadName) {
  ::platform::testing::TempDir dir;
  std::string db_path = dir.Join("corvane.db");
  auto db = ::tarvos::platform::sqlite::Open(db_path);
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(::platform::Context::Background(), "CREATE TABLE kept (v TEXT)", {}));

  auto hook = MasterDataBackupHook(**db, db_path, dir.Join("backups"));
  ::tarvos::pos::app::mastersync::BackupRequest request;
  request.cloud_version = 42;
  request.full_snapshot_reason = "terminal_restaurant_changed";
  ASSERT_TRUE(hook(::platform::Context::Background(), request));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Join("backups"))) names.push_back(entry.path().filename());
  // Exactly one entry also means that no side file stays next to the copy.
  ASSERT_EQ(names.size(), 1u);
  // Only the prefix is compared; the rest of the name is left open.
  EXPECT_TRUE(names[0].starts_with("tarvos_backup_before_data_load_local_snapshot_to_cloud_version_42_")) << names[0];

  // A directory that cannot be made fails the hook instead of going on silently.
  dir.Write("blocked", "not a directory");
  // "blocked" is a regular file, so no directory can be created beneath it.
  auto blocked = MasterDataBackupHook(**db, db_path, dir.Join("blocked/sub"));
  EXPECT_FALSE(blocked(::platform::Context::Background(), request));
  (*db)->Close();
}

}  // namespace
}  // namespace tarvos::cmd::corvane
