/*
 * Exercises file replacement, executable lookup and command running against the real file system
 * and shell. The write tests work in a temporary directory and count its entries afterwards, which
 * is how a leftover temporary file would show up. Failures are compared by their full text, so the
 * wording of errors is part of what is checked.
 */
#include "velmira/host/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"

namespace velmira::host {
namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as "", so a
// comparison with expected text still fails.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostAtomicWrite, ReplacesContentsAndLeavesNoTemporaryFile) {
  platform::testing::TempDir dir;
  // The old text is longer than the new, so overwriting in place without truncation would leave a
  // visible tail.
  std::string path = dir.Write("config.json", "old and longer contents");
  ASSERT_TRUE(WriteFileAtomically(path, "new", 0644).has_value());
  EXPECT_EQ(Read(path), "new");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // One entry means config.json alone; a temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(HostAtomicWrite, FailureLeavesTheOldFile) {
  platform::testing::TempDir dir;
  // Parent directories are not created, so the write fails as soon as it tries to make its
  // temporary file.
  std::string missing_dir = dir.Join("nowhere/config.json");
  auto got = WriteFileAtomically(missing_dir, "x", 0644);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "write " + missing_dir + ": no such file or directory");
  // A directory in the way: the rename fails and nothing else is touched.
  std::filesystem::create_directory(dir.Join("taken"));
  dir.Write("taken/keep", "kept");
  // Here the temporary file is written in full before the rename fails, since a plain file cannot
  // replace a directory. The count of one below shows it was removed again.
  EXPECT_FALSE(WriteFileAtomically(dir.Join("taken"), "x", 0644).has_value());
  EXPECT_EQ(Read(dir.Join("taken/keep")), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A configuration linked from a read-only place (/etc) to a writable one:
// the link stays, its target gets the new contents, the temporary file lives
// beside the target. Relative and chained links alike.
TEST(HostAtomicWrite, WritesThroughSymbolicLinksToTheirTarget) {
  namespace fs = std::filesystem;
  platform::testing::TempDir dir;
  fs::create_directories(dir.Join("data/real"));
  fs::create_directories(dir.Join("etc"));
  std::string target = dir.Write("data/real/config.json", "old");
  // Two hops lead to the target: etc/config.json to etc/hop, then to etc/../data/real/config.json.
  // Both links are relative and count from etc, not from the working directory.
  fs::create_symlink("../data/real/config.json", dir.Join("etc/hop"));
  fs::create_symlink("hop", dir.Join("etc/config.json"));
  // Absolute, and its target does not exist yet, so the write has to create new.json instead of
  // replacing the link.
  fs::create_symlink(dir.Join("data/real/new.json"), dir.Join("etc/dangling.json"));
  // Without write permission on etc, an ordinary user cannot create a temporary file there;
  // success means it was made beside the target.
  fs::permissions(dir.Join("etc"), fs::perms::owner_read | fs::perms::owner_exec);

  ASSERT_TRUE(WriteFileAtomically(dir.Join("etc/config.json"), "new", 0644).has_value());
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(fs::is_symlink(dir.Join("etc/config.json"))) << "the link is not replaced by a plain file";
  EXPECT_EQ(fs::read_symlink(dir.Join("etc/config.json")), "hop");
  ASSERT_TRUE(WriteFileAtomically(dir.Join("etc/dangling.json"), "first", 0644).has_value());
  EXPECT_EQ(Read(dir.Join("data/real/new.json")), "first");
  // The two entries are config.json and the new.json created through the dangling link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("data/real")), {}), 2) << "no temporary file left";
  // Write permission must return before the next link can be created here and before the directory
  // can be cleared away.
  fs::permissions(dir.Join("etc"), fs::perms::owner_all);

  // The link names itself, so following it would never end without the limit on hops. The error
  // names the path passed in.
  fs::create_symlink("loop", dir.Join("etc/loop"));
  auto looped = WriteFileAtomically(dir.Join("etc/loop"), "x", 0644);
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().Text(), "write " + dir.Join("etc/loop") + ": too many levels of symbolic links");
}

TEST(HostExecutable, IsThisTestBinary) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  EXPECT_TRUE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace velmira::host

namespace velmira::host {
namespace {

TEST(HostRunCommand, OutputExitAndTimeOut) {
  using std::chrono::milliseconds;
  // Output and error share one pipe and the shell runs its commands in turn, so the order of the
  // three lines is fixed.
  auto got = RunCommand({"sh", "-c", "echo out; echo err >&2; echo \"$EXTRA\""}, {"EXTRA=added"}, milliseconds(5000));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "out\nerr\nadded\n");
  got = RunCommand({"sh", "-c", "exit 4"}, {}, milliseconds(5000));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "sh: exit status 4");
  // The program cannot be started, so the text is the start error and not an exit status.
  got = RunCommand({"no-such-program-here"}, {}, milliseconds(5000));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "no-such-program-here: no such file or directory");
  // Sleep writes nothing, so the wait for output runs the full 100 ms; the child is then killed,
  // and the test does not last 30 seconds.
  got = RunCommand({"sleep", "30"}, {}, milliseconds(100));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "sleep: timed out after 100 ms");
}

}  // namespace
}  // namespace velmira::host
