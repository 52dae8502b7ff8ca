#include "velmira/update/replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"

extern char** environ;

namespace velmira::update {
namespace {

namespace fs = std::filesystem;

std::string ReplaceRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteProgram(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// The script's exit status.
int WaitForScript(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stand-in for the running velmira: alive until the test ends it.
class FakeOldProcess {
 public:
  FakeOldProcess() {
    char word[] = "sleep", seconds[] = "600";
    char* argv[] = {word, seconds, nullptr};
    EXPECT_EQ(::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~FakeOldProcess() { End(); }
  pid_t pid() const { return pid_; }
  // Ended and reaped; pid() stays the ended process's id.
  void End() {
    if (ended_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
};

class VelmiraReplaceScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    std::string pattern = (dir_.path() / "velmira-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    private_dir_ = pattern;
    source_ = private_dir_ / "velmira-new";
    std::ofstream(source_, std::ios::binary) << new_program_;
    WriteProgram(target_, old_program_);
  }

  pid_t Start(pid_t old, std::chrono::seconds wait) {
    auto script = WriteReplaceScript(private_dir_.string());
    EXPECT_TRUE(script.has_value());
    auto pid = StartReplaceScript(*script, {.target = target_.string(), .source = source_.string(), .pid = old,
                                            .wait = wait, .args = {"--config", "/etc/velmira one.json"}});
    EXPECT_TRUE(pid.has_value()) << pid.error().Text();
    return *pid;
  }

  bool Started(const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReplaceRead(marker_) != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  platform::testing::TempDir dir_;
  fs::path app_ = dir_.path() / "app dir";
  fs::path target_ = app_ / "velmira";
  fs::path private_dir_;
  fs::path source_;
  // Both programs say who started where, outside the target's directory.
  fs::path marker_ = dir_.path() / "started";
  std::string old_program_ = "#!/bin/sh\necho \"old $*\" > '" + marker_.string() + "'\n";
  std::string new_program_ = "#!/bin/sh\necho \"new $* in $PWD\" > '" + marker_.string() + "'\n";
};

TEST_F(VelmiraReplaceScript, WaitsForTheOldProcessThenReplacesAndStartsTheNewOne) {
  FakeOldProcess old;
  pid_t script = Start(old.pid(), kReplaceWait);
  EXPECT_EQ(ReplaceRead(target_), old_program_) << "the old process still runs";
  old.End();
  EXPECT_EQ(WaitForScript(script), 0);
  ASSERT_TRUE(Started("new --config /etc/velmira one.json in " + app_.string() + "\n")) << ReplaceRead(marker_);
  EXPECT_EQ(ReplaceRead(target_), new_program_);
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(private_dir_)) << "the script removes the file, itself and their directory";
  EXPECT_EQ(std::distance(fs::directory_iterator(app_), {}), 1) << "no copy left beside the target";
}

TEST_F(VelmiraReplaceScript, AnOldProcessThatOutlivesTheWaitKeepsItsProgram) {
  FakeOldProcess old;
  pid_t script = Start(old.pid(), std::chrono::seconds(0));
  EXPECT_EQ(WaitForScript(script), 1);
  EXPECT_EQ(ReplaceRead(target_), old_program_);
  EXPECT_FALSE(fs::exists(marker_)) << "nothing was started";
  EXPECT_FALSE(fs::exists(private_dir_));
}

TEST_F(VelmiraReplaceScript, AFailedCopyStartsTheOldProgramAgain) {
  FakeOldProcess old;
  old.End();  // already gone: no wait
  fs::remove(source_);  // nothing to copy
  pid_t script = Start(old.pid(), kReplaceWait);
  EXPECT_EQ(WaitForScript(script), 1);
  EXPECT_TRUE(Started("old --config /etc/velmira one.json\n")) << "the display comes back";
  EXPECT_EQ(ReplaceRead(target_), old_program_);
  EXPECT_FALSE(fs::exists(private_dir_));
  EXPECT_EQ(std::distance(fs::directory_iterator(app_), {}), 1) << "no copy left beside the target";
}

}  // namespace
}  // namespace velmira::update
