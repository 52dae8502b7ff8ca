// The built quillon against a small corvane in the test: corvane's own agent
// host (greeting, requests, shutdown) and, for the odd frames, the shared
// codec, on a private Unix socket in a temp directory. The agent program with
// an in-memory printer stands in where a device must print.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/agentlink/codec.h"
#include "platform/localsocket/local_socket.h"
#include "platform/testing/temp_dir.h"
#include "tarvos/internal/pos/app/print/adapterhost/session.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using tests::ReadFile;
using tests::WaitFor;

using namespace std::chrono_literals;
namespace agentlink = ::platform::agentlink;
namespace adapterhost = ::tarvos::pos::app::print::adapterhost;
using ::platform::Context;
using tests::QueryInt;

constexpr const char* kBinding = "usb:0416:5011:0000000000000001";

// The lines of the agent's log with this message.
std::vector<std::string> LogLines(const tests::Process& agent, const std::string& msg) {
  // Only the current agent's log is searched.
  std::vector<std::string> out;
  std::istringstream in(agent.Stderr());
  for (std::string line; std::getline(in, line);) {
    // The space before msg makes it start at a word, as after the level in "ERROR quillon agent
    // stopped error=...". The rest of the line may be anything.
    if (line.find(" " + msg) != std::string::npos) out.push_back(line);
  }
  return out;
}

// A corvane in miniature: the socket, and an agent started on it.
struct Core {
  ::platform::testing::TempDir dir;
  // Members are built in this order and destroyed in reverse: dir comes first because the socket,
  // the environment and the agent's files lie in it, and it outlives the agent.
  std::string socket = dir.Join("zr-corvane-adapter-quillon-main");
  // Listening starts with construction, before Start can run, so the agent never dials a socket
  // that is not there yet.
  std::unique_ptr<::platform::localsocket::Listener> listener =
      std::move(*::platform::localsocket::Listener::Listen(socket));
  // Tests edit this map before Start; the child gets a copy, so later changes reach only the next
  // start.
  std::map<std::string, std::string> env = {{"QUILLON_PIPE_NAME", socket},
                                            {"QUILLON_INSTANCE_ID", "main"},
                                            {"QUILLON_ONE_SHOT_TOKEN", "one-shot-7f3a"},
                                            {"QUILLON_CORE_VERSION", "0.1.26"},
                                            {"TEST_DEVICE_BINDING", kBinding},
                                            {"TEST_DEVICE_PRINTS", dir.Join("prints.bin")}};
  std::optional<tests::Process> agent;

  std::string Store() const { return dir.Join("data/quillon.db"); }
  // emplace destroys an earlier Process first, which kills an agent that was not waited for. The
  // new one truncates the output files, so Stderr shows the latest run only, while the store in
  // dir carries over.
  void Start(const char* program = QUILLON_FAKE_DEVICE_BIN) { agent.emplace(program, std::vector<std::string>{}, env, dir.path().string()); }
  std::shared_ptr<::platform::stream::FdStream> Accept() {
    auto [ctx, done] = Context::WithTimeout(Context::Background(), 20s);
    auto conn = listener->Accept(ctx);
    done();
    // The streamed text is evaluated only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(conn) << conn.error().Text();
    if (!conn) return nullptr;
    return std::shared_ptr<::platform::stream::FdStream>(std::move(*conn));
  }
  // The agent connects and corvane's host greets it.
  std::shared_ptr<adapterhost::Session> Greet() {
    auto conn = Accept();
    if (!conn) return nullptr;
    // Shares ownership until Core ends, so the stream is not destroyed when this function's own
    // pointer goes.
    conns.push_back(conn);
    adapterhost::Host host("quillon", {.core_version = "0.1.26"});
    auto session = host.Accept(Context::Background(), conn);
    EXPECT_TRUE(session) << session.error().Text();
    return session ? *session : nullptr;
  }
  std::vector<std::shared_ptr<::platform::stream::FdStream>> conns;
};

// The job the tests send, differing only in its id. Its bytes decode to 14: an escape, an @, the
// eleven of "Espresso x2" and a newline. The readable word lets a test search the log for leaked
// content.
agentlink::PrintSendPayload Print(const std::string& job_id) {
  return {.transport = "usb",
          .binding_ref = kBinding,
          .payload_base64 = agentlink::EncodeBase64("\x1b@Espresso x2\n"),
          .timeout_ms = 5000,
          .job_id = job_id};
}

// Sends one job id in three agent runs over the same directory. Each run must answer "sent", yet
// the printer may receive the bytes once, so the memory of the job has to survive in the store.
TEST(QuillonTest, CorvanesHostServesTheAgentAndAJobPrintsOnceAcrossRestarts) {
  Core core;
  for (int run = 1; run <= 3; ++run) {
    core.Start();
    auto session = core.Greet();
    ASSERT_TRUE(session) << core.agent->Stderr();
    auto hello = session->Hello();
    EXPECT_EQ(hello.kind, "quillon");
    EXPECT_EQ(hello.adapter_version, "0.3.0-iteration3b");
    EXPECT_EQ(hello.capabilities, (std::vector<std::string>{"usb_discovery", "raw_print", "queue_management"}));
    EXPECT_EQ(hello.instance_id, "main");
    EXPECT_EQ(hello.token, "one-shot-7f3a");
    // The greeting can be complete on this side before the agent has written its log line, hence
    // the wait.
    ASSERT_TRUE(WaitFor([&] { return !LogLines(*core.agent, "quillon agent connected to core").empty(); }));
    EXPECT_NE(LogLines(*core.agent, "quillon agent connected to core")[0].find("core_version=0.1.26 instance_id=main"),
              std::string::npos);

    const Context ctx = Context::Background();
    // Discovery and queue changes happen in the first run only; the later runs send no discover
    // request and must work from what was stored.
    if (run == 1) {
      auto found = session->Discover(ctx, {.scan_usb = true}, 5s);
      ASSERT_TRUE(found) << found.error().Text();
      ASSERT_EQ(found->devices.size(), 1u);
      EXPECT_EQ(found->devices[0].binding_ref, kBinding);
      // The fake device lists itself as "unconfigured", so this state is the agent's own answer
      // and not an echo of the device layer.
      EXPECT_EQ(found->devices[0].queue_state, "queue_ready");
      auto ensured = session->EnsureQueue(ctx, {.binding_ref = kBinding, .queue_name = "Counter"}, 5s);
      ASSERT_TRUE(ensured);
      EXPECT_EQ(ensured->status, "ready");
      auto updated = session->UpdateQueue(ctx, {.binding_ref = kBinding, .new_queue_name = "Counter 2"}, 5s);
      ASSERT_TRUE(updated);
      EXPECT_EQ(updated->status, "updated");
      auto unknown = session->EnsureQueue(ctx, {.binding_ref = "usb:nobody"}, 5s);
      // An unknown printer is a failed status inside a normal answer, so the call itself still
      // succeeds.
      ASSERT_TRUE(unknown);
      EXPECT_EQ(unknown->ToJSON().dump(), R"({"status":"failed","error_code":"printer_offline"})");
    }
    auto printed = session->SendPrint(ctx, Print("target-42"), 5s);
    ASSERT_TRUE(printed) << printed.error().Text();
    EXPECT_EQ(printed->status, "sent");
    ASSERT_TRUE(session->Shutdown(ctx));
    // Wait gives nullopt on a timeout, which does not equal 0, so an agent that hangs fails here
    // too.
    EXPECT_EQ(core.agent->Wait(20s), 0) << core.agent->Stderr();
  }
  // The fake appends every raw write, so a repeat would show: three real prints would leave 42
  // bytes in place of 14.
  EXPECT_EQ(ReadFile(core.dir.Join("prints.bin")), "\x1b@Espresso x2\n");
  // Repeats are counted though they print nothing: three sends make three attempts and three audit
  // rows.
  EXPECT_EQ(QueryInt(core.Store(), "SELECT attempts FROM print_send_state WHERE job_id = 'target-42'"), 3);
  EXPECT_EQ(QueryInt(core.Store(), "SELECT count(*) FROM print_send_audit WHERE job_id = 'target-42' AND status = 'sent'"), 3);
  EXPECT_EQ(QueryInt(core.Store(), "SELECT count(*) FROM discovered_devices WHERE queue_name = 'Counter 2'"), 1);
  // Neither the token nor the bytes reach the log.
  EXPECT_EQ(core.agent->Stderr().find("one-shot-7f3a"), std::string::npos);
  EXPECT_EQ(core.agent->Stderr().find("Espresso"), std::string::npos);
}

// Speaks the protocol frame by frame with the bare codec in place of corvane's host, so that it
// can send unknown types and requests without a payload.
TEST(QuillonTest, OddRequestsGetTheirErrorAnswersOnTheWire) {
  Core core;
  core.Start();
  auto conn = core.Accept();
  ASSERT_TRUE(conn);
  agentlink::Codec codec("corvane");
  // The agent speaks first: its hello has to be taken off the stream before the acknowledgement
  // goes out.
  auto hello = codec.ReadFrame(*conn);
  ASSERT_TRUE(hello);
  // The id is deliberately unrelated to the hello's; the agent must accept the acknowledgement all
  // the same.
  ASSERT_TRUE(codec.WriteFrame(*conn, agentlink::Envelope::With("whatever", agentlink::kTypeHelloAck,
                                                                agentlink::HelloAckPayload{.core_version = "0.1.26",
                                                                                           .heartbeat_interval_ms = 5000})));
  // Strictly one request, then one reply: the next frame read is taken as the answer. A failed
  // read yields an empty envelope, so the caller's comparisons fail without touching a missing
  // value.
  auto ask = [&](agentlink::Envelope request) {
    EXPECT_TRUE(codec.WriteFrame(*conn, request));
    auto reply = codec.ReadFrame(*conn);
    EXPECT_TRUE(reply) << reply.error().Text();
    return reply.value_or(agentlink::Envelope{});
  };
  auto pong = ask(agentlink::Envelope::Bare("ping-1", agentlink::kTypePing));
  EXPECT_EQ(pong.type, "health.pong");
  EXPECT_EQ(pong.id, "ping-1");
  EXPECT_FALSE(pong.payload);

  struct Case {
    agentlink::Envelope request;
    std::string want_type;
    // Left empty when only the reply's type and id matter.
    std::string want_payload;
  };
  auto bad_base64 = Print("job-bad");
  bad_base64.payload_base64 = "not*base64";
  // The order matters. c4 must come before the discovery in c6, while the printer is still
  // unknown. c7 comes after it, so its refusal is due to the bad base64 and not to an offline
  // printer. Requests of unknown type or without a payload get a general "error" frame; the others
  // get the result type of their request.
  const Case cases[] = {
      {{1, "c1", "Health.Ping", std::nullopt}, "error", R"({"error_code":"unknown","in_reply_to":"c1"})"},
      {{1, "c2", "print.send", std::nullopt}, "error", R"({"error_code":"unsupported_format","in_reply_to":"c2"})"},
      {agentlink::Envelope::With("c3", agentlink::kTypePrintSend, agentlink::PrintSendPayload{.transport = "usb"}),
       "print.result", R"({"status":"failed","error_code":"unknown"})"},
      {agentlink::Envelope::With("c4", agentlink::kTypePrintSend, Print("job-2")), "print.result",
       R"({"status":"failed","error_code":"printer_offline"})"},  // never discovered
      {agentlink::Envelope::With("c5", agentlink::kTypeQueueDelete, agentlink::QueueDeletePayload{}),
       "queue.delete.result", R"({"status":"failed","error_code":"printer_offline"})"},
      {agentlink::Envelope::With("c6", agentlink::kTypeDiscoverRequest, agentlink::DiscoverRequestPayload{.scan_usb = true}),
       "discover.result", ""},
      {agentlink::Envelope::With("c7", agentlink::kTypePrintSend, bad_base64), "print.result",
       R"({"status":"failed","error_code":"unsupported_format"})"},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.request);
    EXPECT_EQ(reply.type, c.want_type) << c.request.id;
    EXPECT_EQ(reply.id, c.request.id);
    if (!c.want_payload.empty()) {
      // Both sides are parsed, so spacing does not count. A missing payload becomes JSON null and
      // fails the comparison where parsing nothing would throw.
      EXPECT_EQ(agentlink::Json::parse(reply.payload.value_or("null")), agentlink::Json::parse(c.want_payload))
          << c.request.id;
    }
  }
  // A refused job is audited too, with the envelope's id as msg_id.
  EXPECT_EQ(QueryInt(core.Store(), "SELECT count(*) FROM print_send_audit WHERE job_id = 'job-bad' AND msg_id = 'c7' "
                                   "AND status = 'failed' AND error_code = 'unsupported_format'"),
            1);
  auto bye = ask(agentlink::Envelope::Bare("stop", agentlink::kTypeShutdown));
  EXPECT_EQ(bye.type, "adapter.bye");
  EXPECT_EQ(core.agent->Wait(20s), 0) << core.agent->Stderr();
}

// In standalone mode a shutdown ends the session but not the process: the agent dials again and
// keeps the instance id it generated.
TEST(QuillonTest, AStandaloneAgentDialsAgainAfterAShutdownWithTheSameGeneratedInstance) {
  Core core;
  core.env.erase("QUILLON_INSTANCE_ID");
  core.env.erase("QUILLON_ONE_SHOT_TOKEN");
  core.env["QUILLON_STANDALONE"] = "true";
  core.env["QUILLON_CORE_TOKEN"] = "standalone-secret";
  core.Start(QUILLON_BIN);
  auto first = core.Greet();
  ASSERT_TRUE(first) << core.agent->Stderr();
  ASSERT_TRUE(first->Shutdown(Context::Background()));
  // Accept waits up to 20 seconds, well over the agent's backoff of 1000 ms.
  auto second = core.Greet();
  ASSERT_TRUE(second) << core.agent->Stderr();
  EXPECT_TRUE(std::regex_match(first->Hello().instance_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first->Hello().instance_id;
  EXPECT_EQ(second->Hello().instance_id, first->Hello().instance_id);
  EXPECT_EQ(second->Hello().token, "standalone-secret");
  auto reconnect = LogLines(*core.agent, "quillon standalone session ended; reconnecting");
  ASSERT_EQ(reconnect.size(), 1u) << core.agent->Stderr();
  // A shutdown that was asked for carries no error, hence <nil>, but is still logged as a warning.
  EXPECT_NE(reconnect[0].find("WARN quillon standalone session ended; reconnecting operation=adapter.startup "
                              "action=reconnect result=scheduled backoff_ms=1000 error=<nil>"),
            std::string::npos)
      << reconnect[0];
  // A printer the agent never found is offline.
  auto printed = second->SendPrint(Context::Background(), Print("job-1"), 5s);
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->ToJSON().dump(), R"({"status":"failed","error_code":"printer_offline"})");
  core.agent->Signal(SIGTERM);
  // Zero shows that the agent handled SIGTERM and left by itself; killed by the signal, it would
  // give 143.
  EXPECT_EQ(core.agent->Wait(20s), 0) << core.agent->Stderr();
}

TEST(QuillonTest, WithoutAnEndpointTheAgentMakesItsStoreAndEnds) {
  Core core;
  // The listener still exists, but the agent is not told of it.
  core.env.erase("QUILLON_PIPE_NAME");
  core.Start(QUILLON_BIN);
  EXPECT_EQ(core.agent->Wait(20s), 0) << core.agent->Stderr();
  EXPECT_EQ(LogLines(*core.agent, "quillon agent idle: no core endpoint configured").size(), 1u) << core.agent->Stderr();
  // The table's presence shows that the store was created and given its schema, not merely opened.
  EXPECT_EQ(QueryInt(core.Store(), "SELECT count(*) FROM sqlite_master WHERE name = 'print_send_state'"), 1);
}

TEST(QuillonTest, AConfigFileNamedButMissingEndsTheAgentWithExitCodeOneBeforeAnyStore) {
  Core core;
  const std::string missing = core.dir.Join("config/elsewhere.json");
  // The spaces around the path must be trimmed: the error expected below names the path without
  // them.
  core.env["QUILLON_CONFIG_PATH"] = " " + missing + " ";
  core.Start(QUILLON_BIN);
  EXPECT_EQ(core.agent->Wait(20s), 1);
  auto stopped = LogLines(*core.agent, "quillon agent stopped");
  ASSERT_EQ(stopped.size(), 1u) << core.agent->Stderr();
  EXPECT_NE(stopped[0].find("ERROR quillon agent stopped error=\"load config file " + missing + ": "), std::string::npos)
      << stopped[0];
  // The configuration is read before the store is opened, so a failed start leaves no database
  // behind.
  EXPECT_FALSE(std::filesystem::exists(core.Store()));
}

TEST(QuillonTest, AFailedDialEndsTheSupervisedAgentWithExitCodeOne) {
  Core core;
  // The environment still names the socket, so the agent tries to dial. Unlike a standalone agent
  // it does not retry but ends with code 1.
  core.listener.reset();  // nobody listens
  core.Start(QUILLON_BIN);
  EXPECT_EQ(core.agent->Wait(20s), 1);
  auto stopped = LogLines(*core.agent, "quillon agent stopped");
  ASSERT_EQ(stopped.size(), 1u) << core.agent->Stderr();
  // The match stops after the colon, leaving the system's own error text open.
  EXPECT_NE(stopped[0].find("ERROR quillon agent stopped error=\"connect to core pipe " + core.socket + ": "),
            std::string::npos)
      << stopped[0];
}

TEST(QuillonTest, CorvaneStartsTheAgentWhichKeepsTheLinkAndSaysGoodbyeAtShutdown) {
  ::platform::testing::TempDir dir;
  ::platform::testing::TempDir runtime;  // the agent socket's private directory
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  env["POS_QUILLON_ADAPTER_ENABLED"] = "true";
  env["POS_QUILLON_EXE"] = QUILLON_BIN;
  // A short interval, so that heartbeats fall within the brief time this test runs.
  env["POS_ADAPTER_HEARTBEAT_INTERVAL"] = "50ms";
  env["XDG_RUNTIME_DIR"] = runtime.path().string();
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  ASSERT_TRUE(corvane->WaitForOutput("adapter supervisor online", 20s)) << corvane->Stdout();
  // The agent's store beside corvane's, in the working directory they share.
  ASSERT_TRUE(WaitFor([&] {
    return QueryInt(dir.Join("data/quillon.db"), "SELECT count(*) FROM sqlite_master WHERE name = 'print_send_state'") == 1;
  }));
  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s), 0);
  // The agent's end during shutdown must not be taken for a crash that calls for a restart.
  EXPECT_EQ(corvane->Stdout().find("adapter supervisor restarting"), std::string::npos) << corvane->Stdout();
  EXPECT_EQ(corvane->Stdout().find("adapter heartbeat"), std::string::npos) << corvane->Stdout();
}

}  // namespace
