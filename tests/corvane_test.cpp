// Starts the built corvane in a temporary working directory and checks what a
// person running it would see: exit codes, messages, files on disk.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Bin() { return CORVANE_BIN; }
std::string Migrations() { return std::string(POS_SOURCE_DIR) + "/migrations/sqlite"; }

class CorvaneTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env{{"POS_SQLITE_MIGRATIONS_DIR", Migrations()},
                                           {"POS_QUILLON_ADAPTER_ENABLED", "false"},
                                           {"POS_HTTP_ADDR", "127.0.0.1:0"}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }
  // Runs corvane to its end (it must stop by itself).
  std::pair<int, tests::Process*> RunToEnd(std::map<std::string, std::string> env) {
    process_ = std::make_unique<tests::Process>(Bin(), std::vector<std::string>{}, env, dir_.path().string());
    auto code = process_->Wait(30s);
    EXPECT_TRUE(code.has_value()) << "corvane did not stop";
    return {code.value_or(-1), process_.get()};
  }
  // Starts corvane and stops it with SIGTERM once it waits for a signal (it
  // takes the signal over before it logs that it listens).
  int StartAndTerminate(std::map<std::string, std::string> env) {
    process_ = std::make_unique<tests::Process>(Bin(), std::vector<std::string>{}, env, dir_.path().string());
    EXPECT_TRUE(process_->WaitForOutput("Corvane Backend listening", 30s)) << process_->Stdout() << process_->Stderr();
    process_->Signal(SIGTERM);
    return process_->Wait(30s).value_or(-1);
  }

  platform::testing::TempDir dir_;
  std::unique_ptr<tests::Process> process_;
};

std::vector<std::string> RuntimeRows(const std::string& db_path) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT module_name || ' ' || module_version FROM db_runtime_versions", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// What a first start leaves in the data directory: the database at the
// program's version, and the log file private in a readable directory.
void ExpectFreshDataDirectory(const fs::path& data) {
  EXPECT_EQ(RuntimeRows((data / "corvane.db").string()), (std::vector<std::string>{"tarvos 0.1.26"}));
  struct stat st {};
  ASSERT_EQ(stat((data / "logs/corvane.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((data / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(CorvaneTest, StartsWithDefaultsAndStopsCleanlyOnSigterm) {
  ASSERT_EQ(StartAndTerminate(Env()), 0) << process_->Stdout() << process_->Stderr();
  std::string out = process_->Stdout();
  EXPECT_NE(out.find("\"msg\":\"Corvane file logging enabled\""), std::string::npos) << out;
  EXPECT_NE(out.find("sqlite startup migration"), std::string::npos);
  EXPECT_EQ(out.find("corvane backend stopped"), std::string::npos) << out;

  fs::path data = dir_.path() / "data";
  ASSERT_NO_FATAL_FAILURE(ExpectFreshDataDirectory(data));
  EXPECT_GT(fs::file_size(data / "logs/corvane.log"), 0u);

  // A newer program version backs the database up before migrating it.
  ASSERT_EQ(StartAndTerminate(Env({{"ZR_POS_VERSION", "0.1.27"}})), 0) << process_->Stdout();
  EXPECT_EQ(RuntimeRows((data / "corvane.db").string()), (std::vector<std::string>{"tarvos 0.1.27"}));
  ASSERT_TRUE(fs::exists(data / "backups"));
  EXPECT_EQ(fs::directory_iterator(data / "backups")->path().filename().string().rfind(
                "tarvos_backup_before_upgrade_0.1.26_to_0.1.27_", 0),
            0u);
}

// Nothing but the migrations where the default looks for them: no setting in
// the environment, no configuration file.
TEST_F(CorvaneTest, AnEmptyDirectoryTakesEveryDefault) {
  fs::create_directories(dir_.path() / "migrations");
  fs::copy(Migrations(), dir_.path() / "migrations/sqlite", fs::copy_options::recursive);
  // Another corvane may hold ":8080" on this machine; then the server's
  // failure is logged and the rest of start-up is the same. The session's own
  // runtime directory is private to this run, so the agent's socket is ours.
  platform::testing::TempDir runtime;
  process_ = std::make_unique<tests::Process>(Bin(), std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime.path().string()}},
                                              dir_.path().string());
  ASSERT_TRUE(process_->WaitForOutput("Corvane Backend listening", 30s)) << process_->Stdout() << process_->Stderr();
  // The agent link runs in supervisor mode and finds the agent the build put
  // beside the program.
  ASSERT_TRUE(fs::exists(fs::path(Bin()).parent_path() / "quillon"));
  ASSERT_TRUE(tests::WaitFor([&] { return !tests::Logs(*process_, "adapter supervisor online").empty(); }, 10s))
      << process_->Stdout() << process_->Stderr();
  EXPECT_TRUE(tests::Logs(*process_, "adapter supervisor restarting").empty()) << process_->Stdout();
  process_->Signal(SIGTERM);
  ASSERT_EQ(process_->Wait(30s).value_or(-1), 0) << process_->Stdout() << process_->Stderr();
  auto one = [&](const std::string& msg) {
    auto lines = tests::Logs(*process_, msg);
    EXPECT_EQ(lines.size(), 1u) << msg << "\n" << process_->Stdout();
    return lines.empty() ? nlohmann::json::object() : lines[0];
  };
  auto listening = one("Corvane Backend listening");
  EXPECT_EQ(listening["addr"], ":8080");
  EXPECT_EQ(listening["sqlite"], "data/corvane.db");
  auto logging = one("Corvane file logging enabled");
  EXPECT_EQ(logging["log_file"], "data/logs/corvane.log");
  EXPECT_EQ(logging["log_level"], "INFO");
  EXPECT_EQ(logging["operation"], "pos.startup");
  one("POS sync sender disabled");
  one("POS print worker disabled");
  one("POS telegram worker disabled; Cloud handles Telegram reports");
  std::string out = process_->Stdout();
  for (const char* absent : {"POS config file applied", "corvane backend stopped", "POS sync sender claimed",
                             "listen supervisor"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  }

  fs::path data = dir_.path() / "data";
  ASSERT_NO_FATAL_FAILURE(ExpectFreshDataDirectory(data));
  // A fresh database has nothing to back up, and no archive was asked for.
  EXPECT_FALSE(fs::exists(data / "backups"));
  EXPECT_FALSE(fs::exists(data / "archives"));
  std::string file = tests::ReadFile((data / "logs/corvane.log").string());
  EXPECT_EQ(file.rfind("time=", 0), 0u) << "the file takes text lines";
  EXPECT_NE(file.find("msg=\"Corvane Backend listening\""), std::string::npos) << file;
}

TEST_F(CorvaneTest, ATakenPortIsLoggedAndCorvaneRunsOnUntilTheSignal) {
  httplib::Server squatter;
  const int port = squatter.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  process_ = std::make_unique<tests::Process>(
      Bin(), std::vector<std::string>{}, Env({{"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)}}),
      dir_.path().string());
  ASSERT_TRUE(process_->WaitForOutput("\"msg\":\"http server failed\"", 30s)) << process_->Stdout();
  EXPECT_EQ(tests::Logs(*process_, "Corvane Backend listening").at(0).value("port", -1), 0);
  auto failed = tests::Logs(*process_, "http server failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "ERROR");
  EXPECT_FALSE(failed[0].value("error", "").empty());
  EXPECT_TRUE(process_->Running());
  process_->Signal(SIGTERM);
  EXPECT_EQ(process_->Wait(30s).value_or(-1), 0) << process_->Stdout();
  EXPECT_EQ(process_->Stdout().find("corvane backend stopped"), std::string::npos);
}

// Port 0 takes a free port, and the listening line names the one a client can
// call, so a script needs no guess at a free port that another may take first.
TEST_F(CorvaneTest, PortZeroTakesAFreePortThatTheListeningLineNames) {
  process_ = std::make_unique<tests::Process>(Bin(), std::vector<std::string>{}, Env({{"POS_HTTP_ADDR", "127.0.0.1:0"}}),
                                              dir_.path().string());
  ASSERT_TRUE(process_->WaitForOutput("Corvane Backend listening", 30s)) << process_->Stdout();
  auto listening = tests::Logs(*process_, "Corvane Backend listening");
  ASSERT_EQ(listening.size(), 1u);
  const int port = listening[0].value("port", 0);
  ASSERT_GT(port, 0) << listening[0].dump();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// An open event stream ends with the shutdown instead of holding it for the
// whole grace period.
TEST_F(CorvaneTest, AnOpenEventStreamEndsAtShutdownAndTheExitIsClean) {
  const int port = tests::FreePort();
  process_ = std::make_unique<tests::Process>(
      Bin(), std::vector<std::string>{}, Env({{"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)}}),
      dir_.path().string());
  ASSERT_TRUE(process_->WaitForOutput("Corvane Backend listening", 30s)) << process_->Stdout();
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  std::thread screen([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60s);
    for (int i = 0; i < 100 && !started; ++i) {
      client.Get("/api/v1/system/events", [&](const char* data, size_t size) {
        if (std::string_view(data, size).find("event:") != std::string_view::npos) started = true;
        return true;
      });
      if (!started) std::this_thread::sleep_for(50ms);
    }
    ended = true;
  });
  ASSERT_TRUE(tests::WaitFor([&] { return started.load(); }));
  process_->Signal(SIGTERM);
  // A stream that held the shutdown past its 10 s would make the exit 1.
  auto code = process_->Wait(30s);
  screen.join();
  ASSERT_TRUE(code.has_value()) << process_->Stdout();
  EXPECT_EQ(*code, 0) << process_->Stdout();
  EXPECT_TRUE(ended);
  EXPECT_EQ(process_->Stdout().find("corvane backend stopped"), std::string::npos);
}

TEST_F(CorvaneTest, StartupFailuresExitWithOneAndSayWhy) {
  dir_.Write("nested.json", R"({"POS_HTTP_ADDR": ":9000", "POS_LOG_LEVEL": {"level": "debug"}})");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string want;
    bool on_stderr;  // before logging is set up, the platform's logger writes to stderr
  } cases[] = {
      {"missing explicit config", {{"POS_CONFIG_PATH", "missing.json"}}, "load config file missing.json: ", true},
      {"nested config value", {{"POS_CONFIG_PATH", "nested.json"}},
       "load config file nested.json: unsupported config value for POS_LOG_LEVEL", true},
      {"in-memory database", {{"POS_SQLITE_PATH", ":memory:"}},
       "open sqlite and verify runtime gate: sqlite runtime gate failed: PRAGMA journal_mode", false},
      {"bad cloud url", {{"POS_CLOUD_SYNC_URL", "ftp://cloud.example"}},
       "POS_CLOUD_SYNC_URL is invalid: unsupported http endpoint scheme", false},
  };
  for (const auto& c : cases) {
    auto [code, process] = RunToEnd(Env(c.env));
    EXPECT_EQ(code, 1) << c.name;
    std::string text = c.on_stderr ? process->Stderr() : process->Stdout();
    EXPECT_NE(text.find("corvane backend stopped"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << ": " << text;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / ":memory:"));
}

TEST_F(CorvaneTest, BlankLogFileMeansConsoleOnly) {
  dir_.Write("config/corvane.json", R"({"POS_LOG_FILE": ""})");
  ASSERT_EQ(StartAndTerminate(Env({{"POS_LOG_FILE", "elsewhere.log"}})), 0) << process_->Stdout();
  EXPECT_FALSE(fs::exists(dir_.path() / "data/logs"));
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.log"));
  std::string out = process_->Stdout();
  EXPECT_NE(out.find("POS config file applied"), std::string::npos);
  EXPECT_EQ(out.find("Corvane file logging enabled"), std::string::npos);
}

}  // namespace
