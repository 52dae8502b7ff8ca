/*
 * Runs the real replace script with /bin/sh on a temporary installation whose programs are small
 * shell scripts. Each test stages files, starts the script against a process it controls, reaps
 * the script for its exit status, and then compares the installed files, the marker written by
 * whichever program ran, and the refused-version file. The marker is polled because the script
 * starts the old program in the background and exits without waiting for it.
 */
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

// A missing file reads as an empty string, which lets Started poll before the marker exists.
std::string ReplaceRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the text is complete and the file no
// longer open for writing before it can be run. Mode 0700 differs on purpose from the 0755 the
// script sets.
void WriteProgram(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// The script's exit status.
int WaitForScript(pid_t pid) {
  // A script killed by a signal, or a failed wait, gives -1, which matches neither expected
  // status, 0 or 1.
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
    // Makes a second call harmless: the destructor runs after an explicit End, when the id may
    // belong to another process. A pid of 0 would make kill signal the test's own process group.
    if (ended_ || pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The waitpid before this matters as much as the signal: "kill -0" still succeeds for a
    // process that has ended but is not reaped, so the script would keep waiting.
    ended_ = true;
  }

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
};

// An installation of two files (the program and its helper) in a directory
// with a blank in its name, the new files staged in a private directory, and
// programs that say who started where into a marker outside.
class VelmiraReplaceScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    fs::create_directories(workdir_);
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    std::string pattern = (dir_.path() / "velmira-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    private_dir_ = pattern;
    fs::create_directories(private_dir_ / "new" / "web-process");
    Stage(new_program_);
    std::ofstream(private_dir_ / "new" / "velmira-ui", std::ios::binary) << "new helper";
    // This file has no old counterpart in app_, so a rollback must delete it instead of restoring
    // it.
    std::ofstream(private_dir_ / "new" / "web-process" / "extension.so", std::ios::binary) << "new extension";
    WriteProgram(target_, old_program_);
    std::ofstream(app_ / "velmira-ui", std::ios::binary) << "old helper";
  }

  void Stage(const std::string& program) { WriteProgram(private_dir_ / "new" / "velmira", program); }

  // Returns the script's process id, which the test passes to WaitForScript. The blanks in the
  // directories and in the last argument exercise the script's quoting.
  pid_t Start(pid_t old, std::chrono::seconds wait, std::chrono::seconds confirm_wait = kConfirmWait) {
    auto script = WriteReplaceScript(private_dir_.string());
    EXPECT_TRUE(script.has_value());
    auto pid = StartReplaceScript(*script, {.dir = app_.string(),
                                            .staged = private_dir_.string(),
                                            .files = {"velmira", "velmira-ui", "web-process/extension.so"},
                                            .pid = old,
                                            .wait = wait,
                                            .confirm_wait = confirm_wait,
                                            .version = "9.9.9",
                                            .offered_by = "1.2.3",
                                            .workdir = workdir_.string(),
                                            .config = "/etc/velmira/config.json",
                                            .args = {"--config", "/etc/velmira one.json"}});
    EXPECT_TRUE(pid.has_value()) << pid.error().Text();
    return *pid;
  }

  // Compares the whole text, so a half-written marker counts as not started yet; gives up after 20
  // seconds.
  bool Started(const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReplaceRead(marker_) != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The old installation, whole and alone in its directory.
  void ExpectOldInstallation() {
    EXPECT_EQ(ReplaceRead(target_), old_program_);
    EXPECT_EQ(ReplaceRead(app_ / "velmira-ui"), "old helper");
    EXPECT_FALSE(fs::exists(app_ / "web-process" / "extension.so"));
    // The refused-version file may remain, since its name ends in neither suffix.
    for (const auto& entry : fs::recursive_directory_iterator(app_)) {
      std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".update") || name.ends_with(".previous")) << entry.path();
    }
  }

  // Members are initialised in declaration order: the paths need dir_, the program texts need
  // marker_, and args_ needs workdir_. Keep that order.
  platform::testing::TempDir dir_;
  fs::path app_ = dir_.path() / "app dir";
  fs::path workdir_ = dir_.path() / "where it ran";
  fs::path target_ = app_ / "velmira";
  fs::path private_dir_;
  fs::path marker_ = dir_.path() / "started";
  fs::path refused_ = app_ / std::string(kRefusedFile);
  // "confirm=none" in the marker shows that the old program was started without the confirm
  // variable.
  std::string old_program_ = "#!/bin/sh\necho \"old $* in $PWD config=$VELMIRA_CONFIG confirm=${VELMIRA_UPDATE_CONFIRM:-none}\" > '" +
                             marker_.string() + "'\n";
  // Confirms its start, as velmira does once its tray is up.
  std::string new_program_ = "#!/bin/sh\necho \"new $* in $PWD config=$VELMIRA_CONFIG offered=$VELMIRA_UPDATE_OFFERED_BY\" > '" +
                             marker_.string() + "'\n: > \"$VELMIRA_UPDATE_CONFIRM\"\n";
  const std::string args_ = "--config /etc/velmira one.json in " + workdir_.string() + " config=/etc/velmira/config.json";
};

TEST_F(VelmiraReplaceScript, WaitsForTheOldProcessThenReplacesAndStartsTheNewOne) {
  FakeOldProcess old;
  pid_t script = Start(old.pid(), kReplaceWait);
  EXPECT_EQ(ReplaceRead(target_), old_program_) << "the old process still runs";
  old.End();
  EXPECT_EQ(WaitForScript(script), 0) << "the new program confirmed its start";
  // The new program writes its marker before it confirms, so after exit status 0 the text is
  // already there.
  ASSERT_TRUE(Started("new " + args_ + " offered=1.2.3\n")) << ReplaceRead(marker_);
  EXPECT_EQ(ReplaceRead(target_), new_program_);
  EXPECT_EQ(ReplaceRead(app_ / "velmira-ui"), "new helper") << "both programs together";
  EXPECT_EQ(ReplaceRead(app_ / "web-process" / "extension.so"), "new extension");
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(ReplaceRead(target_.string() + ".previous"), old_program_) << "the previous program is kept";
  EXPECT_EQ(ReplaceRead(app_ / "velmira-ui.previous"), "old helper");
  EXPECT_FALSE(fs::exists(refused_));
  EXPECT_FALSE(fs::exists(private_dir_)) << "the script removes the files, itself and their directory";
}

TEST_F(VelmiraReplaceScript, AnOldProcessThatOutlivesTheWaitKeepsItsProgram) {
  FakeOldProcess old;
  // A wait of 0 gives 0 ticks: the first check finds the process alive and the script exits with 1
  // before staging anything.
  pid_t script = Start(old.pid(), std::chrono::seconds(0));
  EXPECT_EQ(WaitForScript(script), 1);
  ExpectOldInstallation();
  EXPECT_FALSE(fs::exists(marker_)) << "nothing was started";
  EXPECT_FALSE(fs::exists(private_dir_));
}

TEST_F(VelmiraReplaceScript, AFailedCopyStartsTheOldProgramAgain) {
  FakeOldProcess old;
  old.End();  // already gone: no wait
  // "velmira" is staged first, then the copy of "velmira-ui" fails before any swap, so only a
  // leftover ".update" file has to be cleaned up.
  fs::remove(private_dir_ / "new" / "velmira-ui");  // one file missing: none is replaced
  pid_t script = Start(old.pid(), kReplaceWait);
  EXPECT_EQ(WaitForScript(script), 1);
  EXPECT_TRUE(Started("old " + args_ + " confirm=none\n")) << "the display comes back";
  ExpectOldInstallation();
  EXPECT_FALSE(fs::exists(private_dir_));
}

// A new program that ends before it confirms (here the loader's 127 of a
// program that cannot start), or one that never confirms, is replaced by the
// old installation again, which is started as before; its version is
// remembered so the next start does not install it again.
TEST_F(VelmiraReplaceScript, ANewProgramThatDoesNotComeUpIsRolledBack) {
  struct Case {
    const char* name;
    std::string program;
    std::chrono::seconds confirm_wait;
  };
  // The first case ends at once despite the 120-second limit, because the script notices the exit.
  // The second gets 10 ticks of 0.1 s before it is killed; exec gives sleep the shell's process
  // id, so the kill reaches sleep itself.
  const Case cases[] = {
      {"exits 127", "#!/bin/sh\nexit 127\n", kConfirmWait},
      {"never confirms", "#!/bin/sh\nexec sleep 600\n", std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker left by the previous case would satisfy Started at once, and a refused file left
    // behind would gain a second line, because the script appends.
    fs::remove(marker_);
    fs::remove(refused_);
    // The script of the previous case deleted the private directory, so SetUp creates a new one
    // and writes the old installation again.
    if (!fs::exists(private_dir_)) SetUp();
    Stage(c.program);
    FakeOldProcess old;
    old.End();
    pid_t script = Start(old.pid(), kReplaceWait, c.confirm_wait);
    EXPECT_EQ(WaitForScript(script), 1);
    EXPECT_TRUE(Started("old " + args_ + " confirm=none\n")) << "the old program runs again";
    ExpectOldInstallation();
    EXPECT_EQ(ReplaceRead(refused_), "9.9.9\n");
    EXPECT_FALSE(fs::exists(private_dir_));
  }
}

}  // namespace
}  // namespace velmira::update
