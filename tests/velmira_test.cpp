// The built velmira: under the debug supervisor and without it, from a copy of
// the binary in a temp directory (the log lives beside the executable).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"
#include "tests/process.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class VelmiraBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Join("app"));
    exe_ = dir_.Join("app/velmira");
    std::filesystem::copy_file(VELMIRA_BIN, exe_);
    log_ = dir_.Join("app/velmira.log");
  }
  // Runs velmira to its end; returns its exit code.
  int RunWith(const std::string& config, std::map<std::string, std::string> env) {
    env["VELMIRA_CONFIG"] = dir_.Write("config.json", config);
    tests::Process process(exe_, {"--ignored"}, env, dir_.path().string());
    auto code = process.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(code.has_value()) << "velmira did not end";
    return code.value_or(-1);
  }
  size_t Find(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    EXPECT_NE(at, std::string::npos) << "no \"" << text << "\" in:\n" << log;
    return at;
  }
  platform::testing::TempDir dir_;
  std::string exe_, log_;
};

TEST_F(VelmiraBinaryTest, StartsAndExitsUnderTheDebugSupervisor) {
  ASSERT_EQ(RunWith(R"({"log":"DEBUG"})", {}), 0);
  std::string log = Read(log_);
  size_t starting = Find(log, "supervisor starting child: parentPid=");
  size_t started = Find(log, "supervisor child started: childPid=");
  size_t child = Find(log, "application starting: pid=");
  size_t debug = Find(log, "debug logging enabled=true");
  size_t exited = Find(log, "supervisor child exited: childPid=");
  EXPECT_LT(starting, started);
  EXPECT_LT(started, child);
  EXPECT_LT(child, debug);
  EXPECT_LT(debug, exited);
  Find(log, "args=[\"--ignored\"]");
  Find(log, "exitCode=0 duration=0s error=<nil>\n");
  EXPECT_EQ(log.find("exitCode=0"), log.rfind("exitCode=0")) << "the child never supervises";
}

TEST_F(VelmiraBinaryTest, RunsAloneWithoutDebugOrWhenTheSupervisorIsDisabled) {
  ASSERT_EQ(RunWith(R"({"log":"info"})", {}), 0);
  std::string log = Read(log_);
  Find(log, "logging initialized: " + log_);
  Find(log, "application starting: pid=");
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
  EXPECT_EQ(log.find("debug"), std::string::npos) << log;

  std::filesystem::remove(log_);
  ASSERT_EQ(RunWith(R"({"log":"debug"})", {{"VELMIRA_DISABLE_SUPERVISOR", "1"}}), 0);
  log = Read(log_);
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
  Find(log, "debug: debug logging config preload output log=\"debug\"");
}

TEST_F(VelmiraBinaryTest, AnUnreadableConfigurationIsLoggedAndNoSupervisor) {
  ASSERT_EQ(RunWith(R"({"log":)", {}), 0);
  std::string log = Read(log_);
  Find(log, "debug logging config preload skipped: load config ");
  EXPECT_EQ(log.find("supervisor"), std::string::npos) << log;
}

}  // namespace
