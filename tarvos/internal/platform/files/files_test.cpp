// The real file system under a strict umask: exact rights, no overwrite.
#include "tarvos/internal/platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"

namespace tarvos::platform::files {
namespace {

namespace fs = std::filesystem;

// The mask strips the file type but keeps setuid, setgid and sticky along with the permissions, so
// an unexpected special bit also fails a comparison.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class LinuxFileSystemTest : public ::testing::Test {
 protected:
  // Under this mask a bare mkdir with 0750 would give 0700, and an open with 0640 would give 0600,
  // so the exact checks pass only if the rights are set again. The mask belongs to the whole
  // process, hence the restore in TearDown.
  void SetUp() override { old_mask_ = ::umask(077); }
  void TearDown() override { ::umask(old_mask_); }
  ::platform::testing::TempDir dir_;
  mode_t old_mask_ = 0;
};

TEST_F(LinuxFileSystemTest, CreatesDirectoriesAndFilesWithExactRightsAndNeverOverwrites) {
  FileSystem& files = LinuxFileSystem();
  const std::string deep = dir_.Join("a/b/c");
  ASSERT_TRUE(files.MakeDirs(deep, 0750));
  EXPECT_EQ(Mode(dir_.Join("a")), 0750u);
  EXPECT_EQ(Mode(deep), 0750u);
  EXPECT_TRUE(files.MakeDirs(deep, 0750)) << "an existing directory is fine";

  const std::string path = deep + "/data.txt";
  auto file = files.CreateNew(path, 0640);
  ASSERT_TRUE(file) << file.error().Text();
  // Written in two pieces around StartWriteback to show that it does not disturb the write
  // position.
  ASSERT_TRUE((*file)->Write("fir"));
  ASSERT_TRUE((*file)->StartWriteback());
  ASSERT_TRUE((*file)->Write("st\n"));
  ASSERT_TRUE((*file)->Sync());
  ASSERT_TRUE((*file)->Close());
  ASSERT_TRUE(files.SyncDir(deep));
  EXPECT_EQ(Mode(path), 0640u);

  auto again = files.CreateNew(path, 0640);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kExist)) << again.error().Text();
  // Read after the refused second CreateNew: a truncating open would leave the file empty here.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first\n");

  ASSERT_TRUE(files.Remove(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(files.Remove(path)) << "a missing file is not an error";
}

TEST_F(LinuxFileSystemTest, AFileInPlaceOfADirectoryFails) {
  const std::string blocker = dir_.Write("blocker", "x");
  // The walk stops at the blocker itself, where mkdir reports EEXIST and stat finds no directory,
  // so "inner" is never tried.
  auto made = LinuxFileSystem().MakeDirs(blocker + "/inner", 0750);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().Text().find("mkdir " + blocker), std::string::npos) << made.error().Text();
}

}  // namespace
}  // namespace tarvos::platform::files
