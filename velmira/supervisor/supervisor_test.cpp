/*
 * Tests the supervisor from its small decisions up to whole runs with a real child process. The
 * first tests call the decision, environment, duration and copying functions directly, with tables
 * and pipes as input. The run tests share a fixture that copies a shell into a temp directory,
 * runs scripts through it and then reads the log written beside it. LogLines strips the time
 * stamps, so the remaining text can be compared exactly or by pattern. Output copying and signals
 * involve threads, so those tests fix the order of events with pipe ends, joins and polling.
 */
#include "velmira/supervisor/supervisor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"

namespace velmira::supervisor {
namespace {

// A file that does not exist reads as empty text, because the stream just fails to open. The stop
// signal test relies on this when it polls the log before the supervisor has created it.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log's lines without their time stamps.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(Read(path));
  std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )");
  for (std::string line; std::getline(in, line);) {
    // A missing stamp is recorded as a failure but does not end the loop, so the caller still gets
    // the line for its own checks.
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    out.push_back(std::regex_replace(line, stamp, ""));
  }
  return out;
}

// The map moves into the returned function, so the lookup outlives the caller's arguments. A name
// that is not in the map gives nullopt, which differs from a variable set to an empty string.
platform::config::Environment Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(VelmiraSupervisorDecision, Table) {
  // The spaces and capitals in the debug level check that the level is trimmed and compared
  // without regard to case.
  config::AppConfig debug{.log = " DEBUG "}, info{.log = "info"};
  struct Case {
    const config::AppConfig* config;
    const char* supervised;
    const char* disable;
    bool want;
  };
  // Blank and tab values count as unset, so the second row still wants a supervisor. A mark of "1"
  // or a disable value of "yes" turns it off even at debug level, and a null configuration gives
  // false.
  const Case cases[] = {
      {&debug, "", "", true},   {&debug, " ", "\t", true}, {&debug, "1", "", false}, {&debug, "", "yes", false},
      {&info, "", "", false},   {nullptr, "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldRunSupervisor(c.config, c.supervised, c.disable), c.want)
        << (c.config ? c.config->log : "no config") << " supervised=" << c.supervised << " disable=" << c.disable;
  }
}

TEST(VelmiraSupervisorDecision, ChildEnvironmentAndDuration) {
  // Both old entries of the variable must go and one new entry is appended at the end. The name
  // ending in X checks that the whole name is compared and not just its beginning.
  std::vector<std::string> env = {"PATH=/bin", "VELMIRA_SUPERVISED=", "VELMIRA_SUPERVISED=0", "VELMIRA_SUPERVISEDX=1"};
  EXPECT_EQ(SupervisedChildEnv(env),
            (std::vector<std::string>{"PATH=/bin", "VELMIRA_SUPERVISEDX=1", "VELMIRA_SUPERVISED=1"}));
  using namespace std::chrono;
  // Durations round to the nearest second: 499 ms becomes 0s and 1500 ms becomes 2s. Zero minutes
  // are kept between hours and seconds, as in 1h0m5s.
  const std::pair<nanoseconds, const char*> cases[] = {
      {hours(1) + minutes(2) + seconds(3), "1h2m3s"}, {hours(1) + seconds(5), "1h0m5s"}, {minutes(2), "2m0s"},
      {seconds(45), "45s"},  {milliseconds(499), "0s"}, {milliseconds(1500), "2s"}, {nanoseconds(0), "0s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatSupervisorDuration(d), want);
}

// Collects the copied lines as owned strings, since a string_view need not stay valid after the
// call. Tests pass it with std::ref so that the lines land in their own object and not in a copy.
struct Copied {
  std::vector<std::string> lines;
  void operator()(std::string_view line) { lines.emplace_back(line); }
};

TEST(VelmiraSupervisorCopy, LinesAndTheirEndings) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // One text covers a CRLF ending, a plain LF, an empty line and a last line that ends with the
  // input. It is small enough to be written before anyone reads, and closing the write end then
  // marks the end of input.
  std::string text = "one\r\ntwo\n\nlast without end";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  Copied got;
  CopySupervisorOutput("stdout", fds[0], std::ref(got));
  ::close(fds[0]);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"supervisor child stdout: one", "supervisor child stdout: two",
                                                 "supervisor child stdout: ", "supervisor child stdout: last without end"}));
}

TEST(VelmiraSupervisorCopy, AnOverlongLineStopsCopyingButTheWriterNeverBlocks) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Writing needs its own thread: the text is larger than the pipe, so write blocks until the
  // copier on the test's thread drains it.
  std::thread writer([fd = fds[1]] {
    std::string block(256 << 10, 'x');
    std::string text = "before\n";
    // Eight blocks of 256 KiB make 2 MiB, twice the limit of 1048576 bytes named in the expected
    // message.
    for (int i = 0; i < 8; ++i) text += block;  // 2 MiB without a line feed
    text += "\nafter\n";
    for (int i = 0; i < 16; ++i) text += block;  // more than a pipe holds
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  });
  Copied got;
  CopySupervisorOutput("stderr", fds[0], std::ref(got));
  // The join returns only if the copier went on reading after it gave up on the long line;
  // otherwise the writer would still be blocked here. The line "after" must not appear in the
  // result.
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"supervisor child stderr: before",
                                                 "supervisor child stderr read failed: line longer than 1048576 bytes"}));
}

// Each test gets its own temp directory, executable and log, so no log lines carry over between
// tests.
class VelmiraSupervisorRun : public ::testing::Test {
 protected:
  // A shell copied in as the "program", so its log lands in the temp dir.
  void SetUp() override {
    exe_ = dir_.Join("velmira");
    std::filesystem::copy_file("/bin/sh", exe_);
    log_ = dir_.Join("velmira.log");
  }
  // The environment is fixed here and does not come from the test process. The empty
  // VELMIRA_SUPERVISED must be replaced for the child, while KEEP must reach it unchanged.
  Process Shell(std::string script) const {
    return {.executable = [exe = exe_] { return platform::Result<std::string>(exe); },
            .args = {"-c", std::move(script)},
            .environment = {"PATH=/usr/bin:/bin", "VELMIRA_SUPERVISED=", "KEEP=kept"}};
  }
  platform::testing::TempDir dir_;
  std::string exe_, log_;
};

TEST_F(VelmiraSupervisorRun, CopiesBothStreamsAndLogsTheExit) {
  // The script exits with 3, yet the call succeeds: a child's exit status is logged and not
  // returned as an error.
  ASSERT_TRUE(RunSupervisorProcess(Shell("echo out; echo \"err $KEEP\" >&2; echo \"supervised=$VELMIRA_SUPERVISED\"; exit 3")).has_value());
  auto lines = LogLines(log_);
  ASSERT_GE(lines.size(), 6u) << Read(log_);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("supervisor starting child: parentPid=\\d+ exe=\"" + exe_ +
                                                    "\" args=\\[\"-c\" \"echo out; .*exit 3\"\\]")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(supervisor child started: childPid=\d+)"))) << lines[1];
  // The first two lines and the last are the supervisor's own, so what lies between them is the
  // child's output.
  std::vector<std::string> copied(lines.begin() + 2, lines.end() - 1);
  std::sort(copied.begin(), copied.end());  // the two streams interleave freely
  EXPECT_EQ(copied, (std::vector<std::string>{"supervisor child stderr: err kept", "supervisor child stdout: out",
                                              "supervisor child stdout: supervised=1"}));
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(supervisor child exited: childPid=\d+ exitCode=3 duration=\d+s error=exit status 3)")))
      << lines.back();
}

TEST_F(VelmiraSupervisorRun, ACrashingChildIsLoggedAndNotAnError) {
  // In the script $$ is the shell's own process id, so the supervised child itself dies from the
  // signal.
  ASSERT_TRUE(RunSupervisorProcess(Shell("echo dying >&2; kill -SEGV $$")).has_value());
  auto lines = LogLines(log_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "supervisor child stderr: dying"), lines.end()) << Read(log_);
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(.* exitCode=-1 duration=\d+s error=signal: segmentation fault.*)")))
      << lines.back();
}

TEST_F(VelmiraSupervisorRun, AStopSignalIsPassedOnToTheChild) {
  std::thread stopper([this] {
    // Waits at most 500 times 10 ms, about 5 s, for the ready line. The script sets its trap
    // before it prints that line, so the signal cannot arrive while the shell would still die from
    // it.
    for (int i = 0; i < 500 && Read(log_).find("stdout: ready") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(::getpid(), SIGTERM);
  });
  // The short sleep matters because a shell runs a trap only after its current foreground command
  // has ended.
  ASSERT_TRUE(RunSupervisorProcess(Shell("trap 'echo stopping; exit 0' TERM; echo ready; while :; do sleep 0.05; done")).has_value());
  stopper.join();
  auto lines = LogLines(log_);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "supervisor child stdout: stopping"), lines.end()) << Read(log_);
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(.* exitCode=0 duration=\d+s error=<nil>)"))) << lines.back();
}

TEST_F(VelmiraSupervisorRun, AChildThatCannotStartIsAnError) {
  std::filesystem::remove(exe_);
  auto st = RunSupervisorProcess(Shell("true"));
  ASSERT_FALSE(st.has_value());
  auto lines = LogLines(log_);
  // Just the starting line and the failure are logged; a child that never ran has no exit line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "supervisor child start failed: error=fork/exec " + exe_ + ": no such file or directory");
}

TEST_F(VelmiraSupervisorRun, DecisionFromTheConfigurationFile) {
  std::string path = dir_.Write("config.json", R"({"log":"DEBUG"})");
  config::ConfigFile file({.env = Env({{"VELMIRA_CONFIG", path}})});
  EXPECT_FALSE(MaybeRunSupervisor(file, Shell("true"), Env({{"VELMIRA_DISABLE_SUPERVISOR", "1"}})).ran);
  EXPECT_FALSE(MaybeRunSupervisor(file, Shell("true"), Env({{"VELMIRA_SUPERVISED", "1"}})).ran);
  // The two refused runs must not even create the log, which shows that the decision comes before
  // any logging.
  EXPECT_FALSE(std::filesystem::exists(log_));
  Supervision ran = MaybeRunSupervisor(file, Shell("true"), Env({}));
  EXPECT_TRUE(ran.ran);
  EXPECT_TRUE(ran.status.has_value());
  EXPECT_TRUE(std::filesystem::exists(log_));

  // The same ConfigFile object sees the rewritten file, so the decision reads the configuration
  // anew. A number where the level should be text makes the load fail.
  dir_.Write("config.json", R"({"log": 1})");
  EXPECT_FALSE(MaybeRunSupervisor(file, Shell("true"), Env({})).ran) << "an unreadable configuration: no supervisor";
}

}  // namespace
}  // namespace velmira::supervisor
