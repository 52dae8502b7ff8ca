/*
 * Checks start-up without a live core: the backoff sequence, the greeting's JSON, the precedence
 * of settings, and Run up to the point where it idles or fails. Settings come from a map in place
 * of the process environment, and files go to temporary directories, so the machine's own
 * configuration has no influence. The fixture passes a logger that writes to memory and no device
 * factory.
 */
#include "quillon/cmd/quillon/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/logging/memory_sink.h"
#include "platform/sqlite/database.h"
#include "platform/testing/temp_dir.h"
#include "quillon/cmd/quillon/settings.h"

namespace quillon::cmd::quillon {
namespace {

using namespace std::chrono_literals;
using ::platform::Context;

::platform::config::Environment EnvOf(std::map<std::string, std::string> values) {
  // Captures the map by value, because the returned function outlives the argument. An absent name
  // gives nullopt, which differs from a name set to an empty string.
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ReconnectBackoffTest, FailedShortSessionsDoubleTheWaitUpToThirtySeconds) {
  struct Step {
    bool clean;
    Duration lasted;
    Duration want;
  };
  // The steps share one backoff, so each expected wait depends on the rows before it. The 31 s
  // session resets the wait to 1 s; the 29 s and 30 s failures after it then give 2 s and 4 s.
  const std::vector<Step> steps = {
      {false, 0s, 1s},   {false, 0s, 2s},  {false, 0s, 4s},   {false, 0s, 8s},  {false, 0s, 16s},
      {false, 0s, 30s},  {false, 0s, 30s}, {true, 0s, 1s},    {false, 0s, 2s},  {false, 31s, 1s},
      {false, 29s, 2s},  {false, 30s, 4s},  // exactly 30 s is not longer
  };
  ReconnectBackoff backoff;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(backoff.Next(steps[i].clean, steps[i].lasted), steps[i].want) << "step " << i;
  }
}

TEST(GreetingTest, TheGreetingNamesTheAgentItsCapabilitiesInOrderAndAGivenToken) {
  // Compares the exact text, so the order of keys and capabilities counts, and an empty token must
  // leave no "token" key at all.
  EXPECT_EQ(::platform::agentlink::DumpJSON(HelloFor("main", "").ToJSON()),
            R"({"kind":"quillon","adapter_version":"0.3.0-iteration3b",)"
            R"("capabilities":["usb_discovery","raw_print","queue_management"],"instance_id":"main"})");
  EXPECT_EQ(HelloFor("main", "t0k").token, "t0k");
}

TEST(SettingsTest, FileValuesWinAndTheOneShotTokenComesOnlyFromTheEnvironment) {
  ::platform::testing::TempDir dir;
  // The address has blanks around it to show trimming and competes with one in the environment.
  // The one-shot token is there to be ignored.
  std::string file = dir.Write("quillon.json", R"({"QUILLON_CORE_ADDR":" 127.0.0.1:7000 ","QUILLON_STANDALONE":"yes",)"
                                              R"("QUILLON_ONE_SHOT_TOKEN":"from-file"})");
  auto s = LoadSettings(EnvOf({{"QUILLON_CONFIG_PATH", file},
                               {"QUILLON_CORE_ADDR", "10.0.0.1:1"},
                               {"QUILLON_CORE_TOKEN", " core "},
                               {"QUILLON_PIPE_NAME", " /run/x "}}));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->core_addr, "127.0.0.1:7000");
  EXPECT_EQ(s->pipe_name, "/run/x");
  EXPECT_TRUE(s->standalone);
  EXPECT_EQ(s->one_shot_token, "");
  // With no one-shot token accepted, Token falls back to the core token, trimmed.
  EXPECT_EQ(s->Token(), "core");
  EXPECT_EQ(s->store_path, "data/quillon.db");
  EXPECT_EQ(s->sysfs_root, "/sys");
  EXPECT_EQ(s->device_root, "/dev");

  // Now the one-shot token is in the environment, and it goes ahead of the core token.
  auto supervised = LoadSettings(EnvOf({{"QUILLON_CONFIG_PATH", file},
                                        {"QUILLON_CORE_TOKEN", "core"},
                                        {"QUILLON_ONE_SHOT_TOKEN", " one-shot "}}));
  ASSERT_TRUE(supervised);
  EXPECT_EQ(supervised->Token(), "one-shot");

  auto trees = LoadSettings(EnvOf({{"QUILLON_CONFIG_PATH", file},
                                   {"QUILLON_SYSFS_ROOT", " /tmp/t/sys "},
                                   {"QUILLON_DEVICE_ROOT", "/tmp/t/dev"}}));
  ASSERT_TRUE(trees);
  EXPECT_EQ(trees->sysfs_root, "/tmp/t/sys");
  EXPECT_EQ(trees->device_root, "/tmp/t/dev");

  // A configuration file that is named but doesn't exist is an error, not a reason to use the
  // defaults.
  auto missing = LoadSettings(EnvOf({{"QUILLON_CONFIG_PATH", dir.Join("none.json")}}));
  EXPECT_FALSE(missing);
}

class RunTest : public ::testing::Test {
 protected:
  ::platform::Status Start(std::map<std::string, std::string> env) {
    // emplace keeps an entry the test has already set, so a test can override either path. The
    // default store path lies two missing directories deep, which makes Run create both.
    env.emplace("QUILLON_CONFIG_PATH", dir_.Write("quillon.json", "{}"));
    env.emplace("QUILLON_STORE_PATH", dir_.Join("state/agent/quillon.db"));
    return ::quillon::cmd::quillon::Run(Context::Background(), Options{.env = EnvOf(env), .logger = logger_});
  }
  ::platform::testing::TempDir dir_;
  std::shared_ptr<::platform::logging::MemorySink> sink_ = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<logging::Logger> logger_ = std::make_shared<logging::Logger>(sink_);
};

TEST_F(RunTest, WithoutAnEndpointTheStoreIsMadeAndTheAgentIdles) {
  ASSERT_TRUE(Start({}));
  // Exactly one line: idling is reported once, and no session or reconnect is logged.
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_EQ(sink_->Lines()[0].substr(20),
            "INFO quillon agent idle: no core endpoint configured operation=adapter.startup action=connect "
            "result=skipped\n");
  struct stat st{};
  ASSERT_EQ(stat(dir_.Join("state/agent").c_str(), &st), 0);
  // Only the permission bits are compared; the directory must be closed to group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opens the file anew after Run has returned, so the schema is read from what was stored.
  auto db = ::platform::sqlite::Database::OpenRaw(dir_.Join("state/agent/quillon.db"));
  ASSERT_TRUE(db);
  int64_t tables = 0;
  // sqlite_master lists indexes as well as tables, so one count by name covers all four schema
  // objects.
  ASSERT_TRUE((*db)->QueryRow(Context::Background(),
                              "SELECT count(*) FROM sqlite_master WHERE name IN ('discovered_devices', "
                              "'print_send_state', 'print_send_audit', 'print_send_audit_job_id')",
                              {})
                  .Scan(tables));
  EXPECT_EQ(tables, 4);
}

TEST_F(RunTest, StartUpFailuresSayWhatFailed) {
  // A regular file stands where a directory is needed. Its own mkdir is passed over as already
  // existing, and the one for "sub" beneath it fails.
  auto blocked = dir_.Write("file", "");
  auto st = ::quillon::cmd::quillon::Run(Context::Background(),
                Options{.env = EnvOf({{"QUILLON_CONFIG_PATH", dir_.Write("q.json", "{}")},
                                      {"QUILLON_STORE_PATH", blocked + "/sub/quillon.db"}}),
                        .logger = logger_});
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix; the system's own wording after it is left open.
  EXPECT_EQ(st.error().Text().rfind("create local store directory: ", 0), 0u) << st.error().Text();

  // A pipe path wins over an address, and nobody listens there.
  auto socket = dir_.Join("zr-corvane-adapter-quillon-main");
  // Standalone is off, so the first failed session ends Run with its error instead of starting the
  // backoff loop. The text names the pipe, which shows that the address wasn't used.
  st = Start({{"QUILLON_PIPE_NAME", socket}, {"QUILLON_CORE_ADDR", "127.0.0.1:1"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("connect to core pipe " + socket + ": ", 0), 0u) << st.error().Text();
}

}  // namespace
}  // namespace quillon::cmd::quillon
