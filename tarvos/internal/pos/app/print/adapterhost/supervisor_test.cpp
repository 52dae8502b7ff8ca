/*
 * Runs Supervisor::Run against scripted agent children and checks what it logs, which delays it
 * asks for and what a child saw. FakeLauncher gives the supervisor a FakeChild, which dials the
 * real local socket from its own thread and speaks the protocol through TestAgent. A ChildRecord
 * shared with the launcher outlives the child; its contents are read after Run has returned,
 * because the child's thread fills them in. SupervisorFixture shortens the heartbeat and swaps the
 * restart wait for a recorder that cancels the context after a set number of waits, unless the
 * test cancels first. Two small tests cover the socket name and the token comparison.
 */
#include "tarvos/internal/pos/app/print/adapterhost/supervisor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/localsocket/local_socket.h"
#include "platform/testing/temp_dir.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"
#include "tarvos/internal/pos/app/print/adapterhost/test_agent.h"

namespace tarvos::pos::app::print::adapterhost {
namespace {

using namespace std::chrono_literals;
namespace logging = ::tarvos::platform::logging;
namespace process = ::platform::process;
using ::platform::stream::FdStream;

// How a fake agent child behaves.
struct Behaviour {
  // The defaults describe a healthy agent, so a plain {} in a behaviour list connects, presents
  // the right token and answers pings.
  bool connect = true;
  std::optional<std::string> token{};  // nullopt: the one from its environment
  bool answer_pings = true;
  bool hang = false;  // without connecting: stays up until killed
};

// What one fake child saw.
struct ChildRecord {
  std::map<std::string, std::string> env;
  // Copied from the TestAgent when a connected child winds down; it stays empty for a child that
  // never dialled.
  std::vector<std::string> frame_types;
  bool acked = false;  // the greeting was answered
  // Taken at the moment the child finishes, so a kill that comes after the child has exited by
  // itself does not show here.
  bool killed = false;
};

// Splits at the first '=', so a value may contain more of them. When a name occurs twice the later
// entry wins: "A=1" followed by "A=2" gives "2".
std::map<std::string, std::string> EnvOf(const process::Command& command) {
  std::map<std::string, std::string> out;
  for (const auto& e : command.env) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  return out;
}

// An in-process stand-in for the agent program: it dials the socket named in
// its environment and greets with the token found there, like the real one.
class FakeChild final : public process::Child {
 public:
  FakeChild(const process::Command& command, Behaviour behaviour, std::shared_ptr<ChildRecord> record)
      : record_(std::move(record)) {
    // Stored before the thread starts, because Body reads the socket name and the token from the
    // record without taking the lock.
    record_->env = EnvOf(command);
    thread_ = std::thread([this, behaviour] { Body(behaviour); });
  }
  // Kill has to come before the join: a connected or hanging Body waits for killed_, and the join
  // would otherwise never return.
  ~FakeChild() override {
    Kill();
    thread_.join();
  }
  // Blocks until Body has finished, then gives 137 for a killed child and 0 for one that left by
  // itself.
  Result<int> Wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_; });
    return killed_ ? 137 : 0;
  }
  // Does nothing once the child is over, so an exit of its own keeps its exit code 0. Otherwise it
  // closes the connection, if there is one yet, and wakes both Body and Wait.
  void Kill() override {
    std::lock_guard lock(mu_);
    if (finished_ && !conn_) return;
    killed_ = true;
    if (conn_) conn_->Close();
    cv_.notify_all();
  }
  pid_t Pid() const override { return 0; }

 private:
  // Copies killed_ under the same lock that sets finished_, so whoever returns from Wait finds the
  // flag in the record settled.
  void Finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    record_->killed = killed_;
    cv_.notify_all();
  }
  // The child has three possible lives: leave at once, stay up without dialling until killed, or
  // dial and serve until killed. They all end in Finish, which is what releases Wait.
  void Body(const Behaviour& behaviour) {
    if (!behaviour.connect) {
      if (behaviour.hang) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return killed_; });
      }
      return Finish();
    }
    // Dialled without holding mu_, so that Kill can get in meanwhile.
    auto dialed = ::platform::localsocket::Dial(::platform::Context::Background(), record_->env["QUILLON_PIPE_NAME"]);
    if (!dialed) return Finish();
    {
      std::lock_guard lock(mu_);
      conn_ = std::shared_ptr<FdStream>(std::move(*dialed));
      // A kill during the dial found no conn_ to close, so the connection is closed here instead.
      if (killed_) conn_->Close();
    }
    testing::TestAgent agent(conn_, [behaviour](const agentlink::Envelope& frame) {
      // An empty answer leaves the ping hanging and makes the host count missed pongs; prints and
      // the shutdown are still answered.
      if (frame.type == agentlink::kTypePing && !behaviour.answer_pings) return testing::Frames{};
      return testing::DefaultAnswer(frame);
    });
    auto hello = testing::QuillonHello();
    // Only nullopt falls back to the environment. A blank token such as "  " is a value and is
    // sent as it stands, which the blank token case relies on.
    hello.token = behaviour.token.value_or(record_->env["QUILLON_ONE_SHOT_TOKEN"]);
    agent.Start(hello);
    {
      std::unique_lock lock(mu_);
      // A child whose token was refused waits here as well. It does not leave by itself, so killed
      // in its record proves that the supervisor ended it.
      cv_.wait(lock, [&] { return killed_; });
    }
    // Stop closes the link and joins the serving thread, so the frame list copied next can no
    // longer grow.
    agent.Stop();
    {
      std::lock_guard lock(mu_);
      for (const auto& f : agent.Received()) record_->frame_types.push_back(f.type);
      record_->acked = agent.Ack().has_value();
      conn_.reset();
    }
    Finish();
  }

  std::shared_ptr<ChildRecord> record_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<FdStream> conn_;
  bool killed_ = false;
  bool finished_ = false;
  std::thread thread_;
};

// Starts fake children, the n-th with the n-th behaviour (the last repeats).
class FakeLauncher final : public process::Launcher {
 public:
  // The list needs at least one behaviour, since Start indexes it with the smaller of the two
  // sizes minus one.
  explicit FakeLauncher(std::vector<Behaviour> behaviours) : behaviours_(std::move(behaviours)) {}
  Result<std::unique_ptr<process::Child>> Start(const process::Command& command) override {
    std::lock_guard lock(mu_);
    auto record = std::make_shared<ChildRecord>();
    records_.push_back(record);
    // The record is already in the list, so the first start sees size 1 and takes index 0. With
    // four behaviours the sixth start takes min(6, 4) - 1 = 3, the last one.
    const Behaviour& b = behaviours_[std::min(records_.size(), behaviours_.size()) - 1];
    return std::unique_ptr<process::Child>(std::make_unique<FakeChild>(command, b, record));
  }
  // The lock covers the list, not the records it points to, which the child threads write under
  // their own lock.
  std::vector<std::shared_ptr<ChildRecord>> Records() const {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::vector<Behaviour> behaviours_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ChildRecord>> records_;
};

// The environment variable belongs to the whole process, so two fixtures must not be alive at the
// same time.
struct SupervisorFixture {
  ::platform::testing::TempDir runtime_dir;
  std::shared_ptr<::platform::logging::MemorySink> sink = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<ClientRef> client = std::make_shared<ClientRef>();
  std::pair<::platform::Context, ::platform::CancelFunc> ctx = ::platform::Context::WithCancel(
      ::platform::Context::Background());
  std::mutex mu;
  std::vector<Duration> delays;
  size_t stop_after_waits = 1;

  SupervisorFixture() { setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1); }
  ~SupervisorFixture() { unsetenv("XDG_RUNTIME_DIR"); }

  // The returned config holds a wait function that points back to this fixture, so it must not be
  // used after the fixture is gone. The heartbeat values are small enough for a silent agent to be
  // given up within a test.
  SupervisorConfig Cfg(std::shared_ptr<process::Launcher> launcher, std::string command_path = "/opt/quillon") {
    auto cfg = DefaultQuillonSupervisorConfig(std::move(command_path), "9.9.9");
    EXPECT_TRUE(cfg);
    cfg->logger = logging::NewConsoleLogger(sink, logging::Level::kDebug);
    cfg->host_config.heartbeat_interval = 20ms;
    cfg->host_config.pong_timeout = 50ms;
    cfg->host_config.max_missed_pongs = 2;
    cfg->host_config.shutdown_timeout = 500ms;
    cfg->connect_timeout = 200ms;
    cfg->launcher = std::move(launcher);
    // The restart delays are recorded, not slept; the run ends after
    // stop_after_waits of them.
    cfg->wait = [this](const ::platform::Context&, Duration d) {
      std::lock_guard lock(mu);
      delays.push_back(d);
      // With stop_after_waits at 4, the first three waits return true at once and the fourth is
      // recorded, cancels the context and returns false. The delays list then has exactly four
      // entries.
      if (delays.size() < stop_after_waits) return true;
      ctx.second();
      return false;
    };
    return *cfg;
  }
  // Expects each line in the sink to be one JSON object; anything else makes the parse throw and
  // fails the test.
  std::vector<nlohmann::json> Logs(std::string_view msg) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : sink->Lines()) {
      auto json = nlohmann::json::parse(line);
      if (json["msg"] == msg) out.push_back(json);
    }
    return out;
  }
  // Polls every 5 ms because the supervisor logs from another thread. With a count above 1 it
  // waits for that many lines with the same message.
  bool WaitForLog(std::string_view msg, std::chrono::milliseconds limit = 5s, size_t count = 1) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Logs(msg).size() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST(PipeNameTest, KindAndInstanceAreReduced) {
  struct Case {
    std::string kind, instance, want;
  };
  // Blanks, dots, slashes and non-ASCII bytes are dropped, while digits, '_' and '-' stay. "../.."
  // is left with nothing and becomes "main", and so does a blank kind, which does not turn into
  // "quillon" here.
  const Case cases[] = {
      {"quillon", "main", "zr-corvane-adapter-quillon-main"},
      {"  QUILLON ", "main", "zr-corvane-adapter-quillon-main"},
      {"quillon", "Front Desk", "zr-corvane-adapter-quillon-frontdesk"},
      {"quillon", "k\xc3\xbc""che_2-a", "zr-corvane-adapter-quillon-kche_2-a"},
      {"quillon", "../..", "zr-corvane-adapter-quillon-main"},
      {"", "  ", "zr-corvane-adapter-main-main"},
  };
  for (const auto& c : cases) EXPECT_EQ(PipeName(c.kind, c.instance), c.want) << c.kind << "/" << c.instance;
}

TEST(TokenTest, FreshTokensAreLongRandomHexAndMatchOnlyThemselves) {
  auto a = NewToken();
  auto b = NewToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  struct Case {
    std::string presented, expected;
    bool match;
  };
  // Surrounding blanks are ignored on both sides, yet a blank token matches nothing, not even
  // another blank one. Otherwise an unset token would admit an agent that sends none.
  const Case cases[] = {
      {*a, *a, true},      {"  " + *a + "\n", *a, true}, {*a, " " + *a + " ", true}, {*b, *a, false},
      {a->substr(1), *a, false}, {"", "", false},         {"  ", " ", false},          {"x", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TokenMatches(c.presented, c.expected), c.match) << c.presented;
}

TEST(SupervisorTest, RefusesToStartWithoutCommandOrFactory) {
  SupervisorFixture f;
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Behaviour>{{}});
  for (const char* path : {"", "   "}) {
    Supervisor blank(f.client, f.Cfg(launcher, path));
    auto run = blank.Run(f.ctx.first);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().Text(), "adapterhost: command path is required");
  }
  auto cfg = f.Cfg(launcher);
  cfg.listener_factory = nullptr;
  auto run = Supervisor(f.client, cfg).Run(f.ctx.first);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "adapterhost: listener factory is required");
  EXPECT_TRUE(launcher->Records().empty());
}

TEST(SupervisorTest, MissingProgramBacksOffFromOneSecondDoublingToThirty) {
  SupervisorFixture f;
  // Eight waits are enough to reach the limit and see it hold: 16 s doubled would be 32 s, so the
  // sixth delay is cut to 30 s.
  f.stop_after_waits = 8;
  auto cfg = f.Cfg(std::make_shared<process::SpawnLauncher>(), "/nonexistent/quillon");
  Supervisor supervisor(f.client, cfg);
  ASSERT_TRUE(supervisor.Run(f.ctx.first));
  EXPECT_EQ(f.delays, (std::vector<Duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  auto logs = f.Logs("adapter supervisor restarting");
  ASSERT_EQ(logs.size(), 8u);
  EXPECT_EQ(logs[0]["level"], "WARN");
  EXPECT_EQ(logs[0]["operation"], "adapterhost.supervisor");
  EXPECT_EQ(logs[0]["action"], "restart");
  EXPECT_EQ(logs[0]["result"], "scheduled");
  EXPECT_EQ(logs[0]["adapter_kind"], "quillon");
  EXPECT_EQ(logs[0]["backoff_ms"], 1000);
  EXPECT_EQ(logs[5]["backoff_ms"], 30000);
  EXPECT_EQ(logs[0]["error"], "adapterhost: start /nonexistent/quillon: No such file or directory");
  // Each failed attempt gave its socket back.
  EXPECT_TRUE(std::filesystem::is_empty(f.runtime_dir.path()));
}

// Two failed starts, then a session that goes online and is lost, then
// failures again: only a session that stayed online long enough brings the
// delay back to its first step (a real minute by default, a few ms here).
TEST(SupervisorTest, AnAgentThatStayedOnlineLongEnoughRestartsAfterTheFirstDelayAgain) {
  EXPECT_EQ(DefaultQuillonSupervisorConfig("/opt/quillon", "9.9.9")->restart_reset_after, Duration(60s));
  struct Case {
    std::string name;
    Duration reset_after;
    std::vector<Duration> want;
  };
  // The third child is the one that goes online. In the first case that session outlasts 1 ms, so
  // the third delay is 1 s again and the fourth 2 s; in the second it falls short of an hour and
  // the doubling goes on to 4 s and 8 s.
  const Case cases[] = {
      {"online long enough", 1ms, {1s, 2s, 1s, 2s}},
      {"online too briefly", 1h, {1s, 2s, 4s, 8s}},
  };
  const Behaviour exits{false, std::nullopt, true, false};
  const Behaviour goes_silent{true, std::nullopt, false, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisorFixture f;
    f.stop_after_waits = 4;
    auto launcher = std::make_shared<FakeLauncher>(std::vector<Behaviour>{exits, exits, goes_silent, exits});
    auto cfg = f.Cfg(launcher);
    cfg.restart_reset_after = c.reset_after;
    Supervisor supervisor(f.client, cfg);
    ASSERT_TRUE(supervisor.Run(f.ctx.first));
    EXPECT_EQ(f.delays, c.want);
    EXPECT_EQ(f.Logs("adapter supervisor online").size(), 1u);
    ASSERT_EQ(f.Logs("adapter supervisor restarting").size(), 4u);
    // Index 2 is the restart after the silent child, so its reason is the lost heartbeat and not a
    // failed start.
    EXPECT_EQ(f.Logs("adapter supervisor restarting")[2]["error"], "adapterhost: adapter is offline");
  }
}

TEST(SupervisorTest, TheAgentGetsItsEnvironmentHandsOverHeartbeatsAndIsStoppedAtTheEnd) {
  SupervisorFixture f;
  auto launcher = std::make_shared<FakeLauncher>(std::vector<Behaviour>{{}});
  auto cfg = f.Cfg(launcher);
  // The second entry tries to replace a variable the supervisor sets itself; the check below
  // expects "main" to survive.
  cfg.env = {"EXTRA=1", "QUILLON_INSTANCE_ID=overridden"};
  Supervisor supervisor(f.client, cfg);
  // Run blocks until the context ends, so it gets a thread while the test acts as a user of the
  // client.
  std::thread run([&] { EXPECT_TRUE(supervisor.Run(f.ctx.first)); });

  ASSERT_TRUE(f.WaitForLog("adapter supervisor online"));
  auto online = f.Logs("adapter supervisor online")[0];
  EXPECT_EQ(online["level"], "INFO");
  EXPECT_EQ(online["operation"], "adapterhost.supervisor");
  EXPECT_EQ(online["action"], "session");
  EXPECT_EQ(online["result"], "online");
  EXPECT_EQ(online["adapter_instance_id"], "main");
  EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOnline);
  agentlink::PrintSendPayload print;
  print.payload_base64 = "AA==";
  auto printed = f.client->SendPrint(f.ctx.first, print, 1s);
  ASSERT_TRUE(printed) << printed.error().Text();
  EXPECT_EQ(printed->status, "sent");
  std::this_thread::sleep_for(100ms);  // a few heartbeats

  f.ctx.second();
  run.join();
  EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOffline);
  auto records = launcher->Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& env = records[0]->env;
  std::string socket = env.at("QUILLON_PIPE_NAME");
  EXPECT_EQ(socket, f.runtime_dir.Join("zr-corvane-adapter-quillon-main"));
  EXPECT_EQ(env.at("QUILLON_INSTANCE_ID"), "main");
  EXPECT_EQ(env.at("QUILLON_ONE_SHOT_TOKEN"), cfg.token);
  EXPECT_EQ(env.at("QUILLON_CORE_VERSION"), "9.9.9");
  EXPECT_EQ(env.at("EXTRA"), "1");
  EXPECT_TRUE(records[0]->killed);
  auto& types = records[0]->frame_types;
  // 100 ms at a 20 ms interval leaves room for about five pings; asking for two tolerates a slow
  // machine.
  EXPECT_GE(std::count(types.begin(), types.end(), agentlink::kTypePing), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), agentlink::kTypePrintSend), 1);
  EXPECT_EQ(types.back(), agentlink::kTypeShutdown);  // the goodbye at stop
  EXPECT_FALSE(std::filesystem::exists(socket));
  // A stop through the context is not a failed attempt, so no restart may be announced.
  EXPECT_TRUE(f.Logs("adapter supervisor restarting").empty());
}

TEST(SupervisorTest, FailedAttemptsEndTheChildAndRestartAfterTheDelay) {
  struct Case {
    std::string name;
    Behaviour first;
    std::string error_prefix;
  };
  // An exit ends the accept as a closed stream, while a child that stays up without dialling runs
  // into the 200 ms connect_timeout. The two texts keep these causes apart in the log.
  const std::vector<Case> cases = {
      {"wrong token", Behaviour{true, "guessed", true, false}, "adapterhost: adapter token mismatch"},
      {"blank token", Behaviour{true, "  ", true, false}, "adapterhost: adapter token mismatch"},
      {"exits before connecting", Behaviour{false, std::nullopt, true, false},
       "adapterhost: accept adapter connection: use of closed stream"},
      {"never connects", Behaviour{false, std::nullopt, true, true},
       "adapterhost: accept adapter connection: context deadline exceeded"},
      {"stops answering pings", Behaviour{true, std::nullopt, false, false}, "adapterhost: adapter is offline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisorFixture f;
    // The first delay has to be let through or the second child would never start.
    f.stop_after_waits = 2;
    auto launcher = std::make_shared<FakeLauncher>(std::vector<Behaviour>{c.first, {}});
    Supervisor supervisor(f.client, f.Cfg(launcher));
    std::thread run([&] { EXPECT_TRUE(supervisor.Run(f.ctx.first)); });
    // The second child is healthy; once it is online, stop.
    const size_t onlines = c.first.connect && !c.first.token ? 2 : 1;
    // The silent child goes online before it is given up, so that case waits for the second online
    // line. In the others the first such line already belongs to the healthy child.
    ASSERT_TRUE(f.WaitForLog("adapter supervisor online", 10s, onlines));
    f.ctx.second();
    run.join();

    auto restarts = f.Logs("adapter supervisor restarting");
    ASSERT_GE(restarts.size(), 1u);
    EXPECT_EQ(restarts[0]["backoff_ms"], 1000);
    // rfind with position 0 is a starts-with test, so the error may carry more detail after the
    // prefix.
    EXPECT_EQ(restarts[0]["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << restarts[0]["error"];
    auto records = launcher->Records();
    ASSERT_GE(records.size(), 2u);
    // The child that exits by itself may already be gone when the supervisor gets to killing it;
    // the others must have been killed.
    EXPECT_TRUE(records[0]->killed || (!c.first.connect && !c.first.hang));
    auto rejected = f.Logs("adapter connection rejected: token mismatch");
    if (c.first.token) {
      ASSERT_EQ(rejected.size(), 1u);
      EXPECT_EQ(rejected[0]["level"], "WARN");
      EXPECT_EQ(rejected[0]["operation"], "adapterhost.supervisor");
      EXPECT_EQ(rejected[0]["action"], "authorize");
      EXPECT_EQ(rejected[0]["result"], "rejected");
      EXPECT_EQ(rejected[0]["error_code"], "ADAPTER_TOKEN_MISMATCH");
      EXPECT_EQ(rejected[0]["adapter_instance_id"], "main");
      EXPECT_FALSE(records[0]->acked);  // refused before any answer
      EXPECT_EQ(f.Logs("adapter supervisor online").size(), 1u);  // only the second child
      EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOffline);
    } else {
      EXPECT_TRUE(rejected.empty());
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::app::print::adapterhost
