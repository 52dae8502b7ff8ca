/*
 * Tests log lines, file logging, the debug switch, caught exceptions and crash output. The fixture
 * sends the process-wide logger to a memory sink, so most tests compare the collected text with a
 * pattern for the whole output, which also catches extra lines. The crash tests run their
 * statements in a child process and match what it writes to standard error before it dies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/log.h"
#include "velmira/logging/panic.h"

namespace velmira::logging {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Logger and debug switch are shared by the whole process, so each test starts from a known state
// and puts the defaults back.
class VelmiraLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    RedirectForTesting(sink_, false);
    SetDebugLogging(false);
  }
  void TearDown() override {
    // Comes before the redirect, which would drop an open file without closing it.
    CloseFileLogging();
    RedirectForTesting(platform::logging::StderrSink(), false);
    SetDebugLogging(false);
  }
  std::shared_ptr<platform::logging::MemorySink> sink_ = std::make_shared<platform::logging::MemorySink>();
};

TEST_F(VelmiraLogging, LinesCarryTheLocalTimeAndOneLineBreak) {
  Log("one");
  // One call with an inner line break: the pattern expects a time before "two 2" but none before
  // "stack line".
  Logf("two {}\nstack line", 2);
  // Already ends in a line break, so none is added; a blank line would break the match.
  Log("three\n");
  std::regex want(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d one\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d two 2\nstack line\n)"
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d three\n)");
  EXPECT_TRUE(std::regex_match(sink_->Text(), want)) << sink_->Text();
}

TEST_F(VelmiraLogging, FileLoggingBesideTheExecutableThenDiscarded) {
  platform::testing::TempDir dir;
  // The directories do not exist yet, and no executable is needed there, because the path is used
  // just to derive the log's place.
  std::string exe = dir.Join("opt/velmira/velmira");
  std::string path = dir.Join("opt/velmira/velmira.log");
  EXPECT_EQ(LogPathForExecutable(exe), path);
  ASSERT_TRUE(InitFileLogging(exe).has_value());
  Log("in the file");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  CloseFileLogging();
  Log("discarded");
  CloseFileLogging();  // a second close does nothing
  std::regex want(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} logging initialized: )" + path +
                  R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} in the file\n)");
  std::string text = Read(path);
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // Setting up the file replaced the memory sink, so neither the file's lines nor the discarded
  // one reached it.
  EXPECT_EQ(sink_->Text(), "");

  // Appends to what is there.
  RedirectForTesting(sink_, false);
  ASSERT_TRUE(InitFileLogging(exe).has_value());
  CloseFileLogging();
  // The first run's text must still stand at the start, with the second run's "logging
  // initialized" line after it.
  EXPECT_EQ(Read(path).substr(0, text.size()), text);
  EXPECT_GT(Read(path).size(), text.size());
}

TEST_F(VelmiraLogging, FileLoggingFailsWhenTheDirectoryCannotBeMade) {
  platform::testing::TempDir dir;
  dir.Write("blocker", "a file where the directory should be");
  // The log's directory would be "blocker", which is a plain file, so creating it fails.
  auto got = InitFileLogging(dir.Join("blocker/velmira"));
  ASSERT_FALSE(got.has_value());
  // The failed set-up must leave the memory sink in place.
  Log("still on the console");
  EXPECT_NE(sink_->Text().find("still on the console"), std::string::npos);
}

TEST_F(VelmiraLogging, DebugSwitchFollowsTheLogValue) {
  Debugf("hidden {}", 1);
  EXPECT_EQ(sink_->Text(), "");
  // Trimming and lowering make all three "debug". The first turns the switch on; the other two
  // change nothing, so one line is expected.
  for (auto value : {" DEBUG ", "debug", "Debug"}) ConfigureDebugLogging(value);
  EXPECT_TRUE(DebugLoggingEnabled());
  Debugf("shown {}", 2);
  ConfigureDebugLogging("info");
  // An empty value means off, which "info" has already set, so it adds no second "enabled=false"
  // line.
  ConfigureDebugLogging("");
  std::string text = sink_->Text();
  std::regex want(R"(\S+ \S+ debug logging enabled=true\n\S+ \S+ debug: shown 2\n\S+ \S+ debug logging enabled=false\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST_F(VelmiraLogging, PanicGuardLogsLabelValueAndStack) {
  // A body that returns normally gives true and logs nothing.
  EXPECT_TRUE(RecoverAndLogPanic("tray ready", [] {}));
  EXPECT_EQ(sink_->Text(), "");
  EXPECT_FALSE(RecoverAndLogPanic("monitor menu", [] { throw std::runtime_error("index out of range"); }));
  // An int is no std::exception and has no text of its own, so the fixed wording is expected.
  EXPECT_FALSE(RecoverAndLogPanic("url menu", [] { throw 42; }));
  std::string text = sink_->Text();
  EXPECT_NE(text.find(" panic recovered in monitor menu: index out of range\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" panic recovered in url menu: exception of unknown type\n"), std::string::npos) << text;
  // The stack follows on unprefixed lines.
  size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  // The text after the first line break belongs to the first panic's stack. It must not begin with
  // a year and a slash as a new log line would.
  EXPECT_FALSE(std::regex_search(text.substr(first + 1, 10), std::regex(R"(^\d{4}/)")));
}

TEST(VelmiraCrashTraceDeathTest, FatalSignalWritesTheStack) {
  // This style runs the test binary afresh for each death check instead of continuing in a plain
  // fork, which suits code that starts threads and installs signal handlers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the handlers and the signal stay in the child, so the test process keeps its own signal
  // handling.
  EXPECT_DEATH(
      {
        InstallCrashTrace();
        std::raise(SIGSEGV);
      },
      "fatal signal: Segmentation fault\nthread [0-9]+:\n.*velmira_tests");
  // Every thread's stack, the failing one first.
  EXPECT_DEATH(
      {
        InstallCrashTrace();
        std::thread([] { ::pause(); }).detach();
        std::thread([] { ::pause(); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::raise(SIGSEGV);
      },
      "fatal signal: Segmentation fault\nthread [0-9]+:\n(.|\n)*\nthread [0-9]+:\n(.|\n)*\nthread [0-9]+:\n");
  // No exception is being handled, so the handler's default wording is expected.
  EXPECT_DEATH(
      {
        InstallCrashTrace();
        std::terminate();
      },
      "terminate called without an active exception\n");
}

}  // namespace
}  // namespace velmira::logging
