/*
 * Runs a ListenSupervisor on its own thread against a real loopback TCP listener and lets scripted
 * agents or silent sockets connect to it. The supervisor is watched from outside: tests poll its
 * JSON log lines, then check the ClientRef it publishes to and what the agent received. Each run
 * ends by cancelling the fixture's context and joining the thread, and it must then report
 * success.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "tarvos/internal/platform/tcplisten/tcp_listener.h"
#include "tarvos/internal/pos/app/print/adapterhost/supervisor.h"
#include "tarvos/internal/pos/app/print/adapterhost/test_agent.h"

namespace tarvos::pos::app::print::adapterhost {
namespace {

using namespace std::chrono_literals;
namespace logging = ::tarvos::platform::logging;
using ::platform::stream::FdStream;

// Port 0 lets the kernel choose a free port, so tests do not collide; Port() tells the dialling
// side which one it got.
class LoopbackListener final : public AgentListener {
 public:
  LoopbackListener() : listener_(std::move(*platform::tcplisten::TcpListener::Listen("127.0.0.1:0"))) {}
  Result<std::shared_ptr<FdStream>> Accept(const Context& ctx) override {
    auto conn = listener_->Accept(ctx);
    if (!conn) return ::platform::Fail(conn.error());
    return std::shared_ptr<FdStream>(std::move(*conn));
  }
  void Close() override { listener_->Close(); }
  int Port() const { return listener_->Port(); }

 private:
  std::unique_ptr<platform::tcplisten::TcpListener> listener_;
};

// The kernel completes the connection from the listen queue, so this can return before the
// supervisor has accepted. A failed connect aborts the whole test program, since no test could go
// on without it.
std::shared_ptr<FdStream> DialLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return std::shared_ptr<FdStream>(std::move(*FdStream::Adopt(fd)));
}

// Owns all that the supervisor thread uses by reference, so the thread must have ended before any
// member is destroyed. The destructor sees to that.
struct Fixture {
  std::shared_ptr<::platform::logging::MemorySink> sink = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<ClientRef> client = std::make_shared<ClientRef>();
  std::pair<::platform::Context, ::platform::CancelFunc> ctx =
      ::platform::Context::WithCancel(::platform::Context::Background());
  LoopbackListener listener;
  std::thread run;

  ListenConfig Cfg(std::string token) {
    ListenConfig cfg;
    cfg.kind = "quillon";
    cfg.addr = "127.0.0.1:" + std::to_string(listener.Port());
    cfg.token = std::move(token);
    // Short heartbeat times let a vanished agent be noticed within a fraction of a second, well
    // inside the 5 s that WaitFor allows.
    cfg.host_config.heartbeat_interval = 20ms;
    cfg.host_config.pong_timeout = 50ms;
    cfg.host_config.max_missed_pongs = 2;
    cfg.host_config.shutdown_timeout = 200ms;
    cfg.logger = logging::NewConsoleLogger(sink, logging::Level::kDebug);
    return cfg;
  }
  void Start(std::string token) {
    // The configuration is built on the calling thread and moved into the thread as a copy of its
    // own; only the client, the context and the listener are shared.
    run = std::thread([this, cfg = Cfg(std::move(token))] {
      ListenSupervisor supervisor(client, cfg);
      EXPECT_TRUE(supervisor.RunWithListener(ctx.first, listener));
    });
  }
  ~Fixture() {
    // Cancel comes before join, or the join would wait for a loop that nobody has told to stop. A
    // test may have joined already, hence the joinable check; destroying a thread that is still
    // joinable would end the program.
    ctx.second();
    if (run.joinable()) run.join();
  }
  std::vector<nlohmann::json> Logs(std::string_view msg) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : sink->Lines()) {
      auto json = nlohmann::json::parse(line);
      // A line without "msg" yields a JSON null here, which equals no message, so it is skipped.
      if (json["msg"] == msg) out.push_back(json);
    }
    return out;
  }
  // Polls every 5 ms, because the supervisor and the agents run on other threads. It returns false
  // once the limit has passed, so callers must check the result.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

agentlink::HelloPayload HelloWithToken(std::string token) {
  auto hello = testing::QuillonHello();
  hello.token = std::move(token);
  return hello;
}

TEST(ListenSupervisorTest, RunNeedsAUsableAddress) {
  struct Case {
    std::string addr, error;
  };
  const Case cases[] = {
      {"  ", "adapterhost: listen address is required"},
      {"127.0.0.1:x", "listen tcp 127.0.0.1:x: invalid port"},
  };
  for (const auto& c : cases) {
    // A null client will do, because both addresses are refused before there is a session to
    // publish.
    ListenSupervisor supervisor(nullptr, ListenConfig{.addr = c.addr, .token = "t"});
    auto run = supervisor.Run(::platform::Context::Background());
    ASSERT_FALSE(run) << c.addr;
    EXPECT_EQ(run.error().Text(), c.error);
  }
}

// Blanks around the presented token are ignored, while a blank configured token admits nobody, not
// even an agent that presents a blank one too.
TEST(ListenSupervisorTest, TheTokenDecidesWhoIsServed) {
  struct Case {
    std::string name, configured, presented;
    bool accepted;
  };
  const Case cases[] = {
      {"same token with blanks", "s3cret", "  s3cret ", true},
      {"another token", "s3cret", "s3cre7", false},
      {"blank configured token", "  ", "", false},
      {"blank configured token, any presented", "", "anything", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Start(c.configured);
    ASSERT_TRUE(f.WaitFor([&] { return !f.Logs("adapter listen supervisor started").empty(); }));
    auto started = f.Logs("adapter listen supervisor started")[0];
    EXPECT_EQ(started["operation"], "adapterhost.listen");
    EXPECT_EQ(started["listen_addr"], "127.0.0.1:" + std::to_string(f.listener.Port()));
    // The log reports whether a token is configured, so it is false for the two blank cases
    // although their agents are turned away.
    EXPECT_EQ(started["token_required"], !c.configured.empty() && c.configured != "  ");

    testing::TestAgent agent(DialLoopback(f.listener.Port()));
    agent.Start(HelloWithToken(c.presented));
    if (c.accepted) {
      ASSERT_TRUE(f.WaitFor([&] { return !f.Logs("standalone adapter online").empty(); }));
      auto online = f.Logs("standalone adapter online")[0];
      EXPECT_EQ(online["result"], "online");
      EXPECT_EQ(online["adapter_version"], "1.4.0");
      EXPECT_EQ(online["adapter_instance_id"], "main");
      // Read without waiting after the log line, so the supervisor has to publish the session
      // before it logs it as online. The offline check further down needs the same order at the
      // end: withdraw first, then log.
      EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOnline);
      agent.Stop();  // the agent goes away: missed pongs end the session
      ASSERT_TRUE(f.WaitFor([&] { return !f.Logs("standalone adapter session ended").empty(); }));
      auto ended = f.Logs("standalone adapter session ended")[0];
      EXPECT_EQ(ended["level"], "WARN");
      EXPECT_EQ(ended["result"], "offline");
      EXPECT_EQ(ended["error"], "adapterhost: adapter is offline");
      EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOffline);
    } else {
      ASSERT_TRUE(f.WaitFor([&] { return !f.Logs("adapter connection rejected: token mismatch").empty(); }));
      auto rejected = f.Logs("adapter connection rejected: token mismatch")[0];
      EXPECT_EQ(rejected["operation"], "adapterhost.listen");
      EXPECT_EQ(rejected["action"], "authorize");
      EXPECT_EQ(rejected["result"], "rejected");
      EXPECT_EQ(rejected["error_code"], "ADAPTER_TOKEN_MISMATCH");
      EXPECT_TRUE(f.Logs("standalone adapter online").empty());
      EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOffline);
      // Refused before any answer: the connection closes without an ack.
      ASSERT_TRUE(f.WaitFor([&] { return agent.Ended(); }));
      // Means something only after the wait for the end of the connection; before that, a missing
      // ack could just be late.
      EXPECT_FALSE(agent.Ack());
    }
  }
}

// Greetings have to be handled side by side. Taken one after another, the three silent connections
// could hold the agent back for 3 times 30 s, far beyond the 5 s it is given.
TEST(ListenSupervisorTest, SilentConnectionsDoNotKeepTheAgentOut) {
  Fixture f;
  auto cfg = f.Cfg("t");
  cfg.greeting_timeout = 30s;  // the silent ones stay the whole time
  // Started by hand and not through Start, which would build a configuration without the changed
  // greeting time.
  f.run = std::thread([&f, cfg] {
    ListenSupervisor supervisor(f.client, cfg);
    EXPECT_TRUE(supervisor.RunWithListener(f.ctx.first, f.listener));
  });
  std::vector<std::shared_ptr<FdStream>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(DialLoopback(f.listener.Port()));
  std::this_thread::sleep_for(50ms);  // accepted before the agent comes
  testing::TestAgent agent(DialLoopback(f.listener.Port()));
  agent.Start(HelloWithToken("t"));
  ASSERT_TRUE(f.WaitFor([&] { return !f.Logs("standalone adapter online").empty(); }, 5s));
  EXPECT_TRUE(f.WaitFor([&] { return agent.Ack().has_value(); }));
  EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOnline);
  // The losers are closed once the agent won.
  for (auto& conn : silent) {
    char byte = 0;
    // The deadline keeps a connection that was left open from blocking the test for good. It would
    // then end in an error other than kEOF, so the check below still tells the two apart.
    ASSERT_TRUE(conn->SetReadDeadline(std::chrono::steady_clock::now() + 5s));
    auto read = conn->Read(std::span<char>(&byte, 1));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(::platform::stream::kEOF)) << read.error().Text();
  }
}

TEST(ListenSupervisorTest, AConnectionThatNeverGreetsIsClosedAfterTheGreetingTime) {
  Fixture f;
  auto cfg = f.Cfg("t");
  cfg.greeting_timeout = 100ms;
  f.run = std::thread([&f, cfg] {
    ListenSupervisor supervisor(f.client, cfg);
    EXPECT_TRUE(supervisor.RunWithListener(f.ctx.first, f.listener));
  });
  auto silent = DialLoopback(f.listener.Port());
  const auto start = std::chrono::steady_clock::now();
  char byte = 0;
  ASSERT_TRUE(silent->SetReadDeadline(start + 5s));
  auto read = silent->Read(std::span<char>(&byte, 1));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(::platform::stream::kEOF)) << read.error().Text();
  // The bound lies well above the 100 ms greeting time to allow for a slow machine, and below the
  // 5 s read deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(f.WaitFor([&] { return !f.Logs("adapter handshake failed").empty(); }));
}

// One session is served at a time: the second agent can connect, but it gets its ack only after
// the first session has ended.
TEST(ListenSupervisorTest, ASecondAgentWaitsUntilTheFirstSessionEnds) {
  Fixture f;
  f.Start("t");
  testing::TestAgent first(DialLoopback(f.listener.Port()));
  first.Start(HelloWithToken("t"));
  ASSERT_TRUE(f.WaitFor([&] { return f.Logs("standalone adapter online").size() == 1; }));
  testing::TestAgent second(DialLoopback(f.listener.Port()));
  second.Start(HelloWithToken("t"));
  // That something does not happen can only be checked after giving it time to happen.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second.Ack());  // not greeted while the first is served
  // The online line is logged as the greeting goes out, before it arrives.
  EXPECT_TRUE(f.WaitFor([&] { return first.Ack().has_value(); }));

  first.Stop();
  // The count reaches 2 only when the second agent is online, since the first one's line stays in
  // the sink.
  ASSERT_TRUE(f.WaitFor([&] { return f.Logs("standalone adapter online").size() == 2; }));
  EXPECT_TRUE(f.WaitFor([&] { return second.Ack().has_value(); }));
  EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOnline);

  // At stop the session gets its goodbye and the loop ends.
  f.ctx.second();
  // Joining first means the supervisor has finished its goodbye and withdrawn the session before
  // the checks below. The fixture's destructor then finds nothing left to join.
  f.run.join();
  auto frames = second.Received();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, agentlink::kTypeShutdown);
  EXPECT_EQ(f.client->AdapterStatus("quillon").status, kStatusOffline);
}

}  // namespace
}  // namespace tarvos::pos::app::print::adapterhost
