// The printer agent link of the running corvane: it starts the agent program
// it is given on a private socket, hands over and heartbeats, refuses a wrong
// token and restarts the agent with a growing delay, keeps serving when the
// agent cannot run, prints USB receipts through the agent and stops it at
// shutdown.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/pos/app/print/adapterhost/test_agent.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using tests::Logs;
using tests::ReadFile;
using tests::WaitFor;

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Counts the lines that begin with prefix, so a word further along a line does not count. For
// "start\nping\nping\n" and the prefix "ping" the result is 2; an empty text, such as a journal
// with nothing in it yet, gives 0.
int CountLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream in(text);
  // rfind from position 0 can match at the very start only, and the comparison adds 1 or 0 to the
  // count.
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Changes the database while corvane has it open. The busy timeout lets a statement wait up to 5
// seconds for a lock the server holds, and the chain of conditions ends at the first step that
// fails. No transaction wraps sql, so statements before a failing one keep their effect unless sql
// opens one itself.
bool Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK && sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // Closed after a failed open as well, because SQLite usually hands out a handle even then;
  // closing a null handle does nothing.
  sqlite3_close(db);
  return ok;
}

// One corvane with directories, a port and an environment of its own. A test edits env before
// Start, since the process takes its environment when it is started. The order of the fields
// matters: env is built from port, and corvane stands last so that it is destroyed before the
// directories it works in.
struct AgentRun {
  platform::testing::TempDir dir;
  platform::testing::TempDir runtime;  // the agent socket's private directory
  int port = tests::FreePort();
  std::map<std::string, std::string> env = tests::CafeEnv(port);
  std::optional<tests::Process> corvane;

  // The defaults turn the link on with the test agent as its program. Heartbeats every 50ms keep
  // the waits for a first ping short. The tests learn what the agent saw from the journal file.
  AgentRun() {
    env["POS_QUILLON_ADAPTER_ENABLED"] = "true";
    env["POS_QUILLON_EXE"] = TEST_AGENT_BIN;
    env["POS_ADAPTER_HEARTBEAT_INTERVAL"] = "50ms";
    env["XDG_RUNTIME_DIR"] = runtime.path().string();
    env["TEST_AGENT_JOURNAL"] = Journal();
  }
  std::string Journal() const { return dir.Join("agent-journal.txt"); }
  // The name carries the adapter kind and the instance, "quillon" and "main". The tests compare
  // the full path, so a renamed socket makes them fail.
  std::string Socket() const { return runtime.Join("zr-corvane-adapter-quillon-main"); }
  bool Start() { return tests::StartAndWait(corvane, env, dir.path().string(), port); }
  // False without an answer as well as for a status other than 200. The tests call it after an
  // agent failure to show that corvane still serves.
  bool Healthy() const {
    httplib::Client client("127.0.0.1", port);
    auto health = client.Get("/health");
    return health && health->status == 200;
  }
  // Needs an earlier Start, because it reaches into corvane unchecked. Without an exit code after
  // the 30 second wait the result is -1, so expecting 0 demands both an end in time and a normal
  // exit.
  int Stop() {
    corvane->Signal(SIGTERM);
    return corvane->Wait(30s).value_or(-1);
  }
};

// Follows one agent through its whole life: started, greeted, kept alive by heartbeats and told to
// leave at shutdown.
TEST(CorvaneAgentTest, TheAgentIsStartedHandsOverHeartbeatsAndIsStoppedWithCorvane) {
  AgentRun run;
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  // Heartbeats follow the greeting, so a ping in the journal shows that the handover is over
  // before log and journal are examined.
  ASSERT_TRUE(WaitFor([&] { return CountLines(ReadFile(run.Journal()), "ping") == 1; })) << ReadFile(run.Journal());
  auto online = Logs(*run.corvane, "adapter supervisor online");
  ASSERT_EQ(online.size(), 1u) << run.corvane->Stdout();
  EXPECT_EQ(online[0]["operation"], "adapterhost.supervisor");
  EXPECT_EQ(online[0]["adapter_instance_id"], "main");
  std::string journal = ReadFile(run.Journal());
  // The journal holds the length of the token, 64, and not the token, which is enough to show that
  // one was handed over.
  EXPECT_NE(journal.find("instance=main core=0.1.26 token_length=64 socket=" + run.Socket()), std::string::npos)
      << journal;
  // lstat looks at the entry itself and would not follow a symbolic link to another file. The mask
  // 0777 drops the file type bits, leaving 0600: read and write for the owner alone.
  struct stat st{};
  ASSERT_EQ(lstat(run.Socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The token never shows in the log.
  EXPECT_EQ(run.corvane->Stdout().find("QUILLON_ONE_SHOT_TOKEN"), std::string::npos);

  // The journal is read again after the stop because "bye" is written during shutdown. One start,
  // one bye and no restart line show that the agent's planned end is not taken for a failure.
  EXPECT_EQ(run.Stop(), 0);
  journal = ReadFile(run.Journal());
  EXPECT_EQ(CountLines(journal, "bye"), 1) << journal;
  EXPECT_EQ(CountLines(journal, "start"), 1) << journal;
  EXPECT_FALSE(std::filesystem::exists(run.Socket()));
  EXPECT_TRUE(Logs(*run.corvane, "adapter supervisor restarting").empty());
}

TEST(CorvaneAgentTest, WithoutARuntimeDirTheAgentSocketLivesInAPrivateDirectoryBesideTheDatabase) {
  // A fixed name in a shared directory could be taken first by another user.
  AgentRun run;
  run.env.erase("XDG_RUNTIME_DIR");
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "adapter supervisor online").empty(); }))
      << run.corvane->Stdout();
  // The path is resolved before it is compared as text, since a temporary directory may lie behind
  // a symbolic link. canonical needs an existing path, and data exists once corvane is online.
  const std::string private_dir = std::filesystem::canonical(run.dir.Join("data")).string() + "/run";
  EXPECT_NE(ReadFile(run.Journal()).find("socket=" + private_dir + "/zr-corvane-adapter-quillon-main"),
            std::string::npos)
      << ReadFile(run.Journal());
  struct stat st{};
  ASSERT_EQ(stat(private_dir.c_str(), &st), 0);
  // 0700 keeps other users out of the directory, whatever the mode of the socket within it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(run.Stop(), 0);
}

// The agent greets with "guessed" in place of the token it was handed. The short delays make the
// growth visible quickly: the first restart waits 50ms, the second 100ms, which is already the
// maximum set here.
TEST(CorvaneAgentTest, AWrongTokenIsRefusedAndTheAgentEndedAndStartedAgain) {
  AgentRun run;
  run.env["TEST_AGENT_TOKEN"] = "guessed";
  run.env["POS_ADAPTER_RESTART_MIN_BACKOFF"] = "50ms";
  run.env["POS_ADAPTER_RESTART_MAX_BACKOFF"] = "100ms";
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  // Three starts are the first one and two restarts, so at least two greetings have been refused
  // by then. The log is waited for separately, as journal and log are written by different
  // processes.
  ASSERT_TRUE(WaitFor([&] { return CountLines(ReadFile(run.Journal()), "start") >= 3; })) << ReadFile(run.Journal());
  ASSERT_TRUE(WaitFor([&] { return Logs(*run.corvane, "adapter supervisor restarting").size() >= 2; }));
  auto rejected = Logs(*run.corvane, "adapter connection rejected: token mismatch");
  ASSERT_GE(rejected.size(), 2u);
  EXPECT_EQ(rejected[0]["level"], "WARN");
  EXPECT_EQ(rejected[0]["error_code"], "ADAPTER_TOKEN_MISMATCH");
  EXPECT_EQ(rejected[0]["operation"], "adapterhost.supervisor");
  auto restarts = Logs(*run.corvane, "adapter supervisor restarting");
  EXPECT_EQ(restarts[0]["backoff_ms"], 50);
  EXPECT_EQ(restarts[1]["backoff_ms"], 100);
  EXPECT_EQ(restarts[0]["error"], "adapterhost: adapter token mismatch");
  std::string journal = ReadFile(run.Journal());
  // Each refused agent was ended by corvane before any heartbeat, and
  // without an answer to its greeting.
  EXPECT_EQ(CountLines(journal, "ping"), 0) << journal;
  EXPECT_EQ(CountLines(journal, "ack"), 0) << journal;
  EXPECT_TRUE(Logs(*run.corvane, "adapter supervisor online").empty());
  EXPECT_TRUE(run.Healthy());
  EXPECT_EQ(run.Stop(), 0);
}

// With no delays set, the log must announce 1000ms and then 2000ms. The second line can come only
// after the first delay has passed, hence the longer wait of 10 seconds.
TEST(CorvaneAgentTest, AMissingAgentProgramIsRetriedWithTheDefaultDelaysWhileCorvaneServes) {
  AgentRun run;
  // A name inside the test's own fresh directory, so no such program can exist there.
  run.env["POS_QUILLON_EXE"] = run.dir.Join("no-such-quillon");
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  ASSERT_TRUE(WaitFor([&] { return Logs(*run.corvane, "adapter supervisor restarting").size() >= 2; }, 10s))
      << run.corvane->Stdout();
  auto restarts = Logs(*run.corvane, "adapter supervisor restarting");
  EXPECT_EQ(restarts[0]["level"], "WARN");
  EXPECT_EQ(restarts[0]["backoff_ms"], 1000);
  EXPECT_EQ(restarts[1]["backoff_ms"], 2000);
  EXPECT_EQ(restarts[0]["error"],
            "adapterhost: start " + run.dir.Join("no-such-quillon") + ": No such file or directory");
  EXPECT_TRUE(run.Healthy());
  EXPECT_EQ(run.Stop(), 0);
}

// A path of blanks counts as no path. Unlike a missing program, which is logged as WARN and tried
// again, this ends the supervisor with an ERROR line, while corvane itself goes on serving.
TEST(CorvaneAgentTest, ABlankAgentPathStopsTheSupervisorButNotCorvane) {
  AgentRun run;
  run.env["POS_QUILLON_EXE"] = "   ";
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "quillon supervisor stopped").empty(); }));
  auto stopped = Logs(*run.corvane, "quillon supervisor stopped")[0];
  EXPECT_EQ(stopped["level"], "ERROR");
  EXPECT_EQ(stopped["error"], "adapterhost: command path is required");
  EXPECT_TRUE(run.Healthy());
  EXPECT_EQ(run.Stop(), 0);
}

// Takes a bill from the order to the agent's print file through the print worker. The printer is
// bound and the agent online before the order is placed, so that the job finds both ready.
TEST(CorvaneAgentTest, AUSBBillIsPrintedThroughTheAgent) {
  AgentRun run;
  run.env["POS_PRINT_WORKER_ENABLED"] = "true";
  run.env["POS_PRINT_WORKER_POLL_INTERVAL"] = "20ms";
  run.env["TEST_AGENT_PRINTS"] = run.dir.Join("agent-prints.bin");
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  httplib::Client client("127.0.0.1", run.port);
  client.set_read_timeout(20s);
  auto mira = tests::OpenCafeDay(client);
  ASSERT_TRUE(mira);
  // The café's counter printer becomes a USB printer with a binding, written straight to the
  // tables. Exec also succeeds when the UPDATE matches no row, so it is the printed bill further
  // down that proves the change took hold.
  ASSERT_TRUE(Exec(run.dir.Join("data/corvane.db"),
                   "UPDATE receipt_printers SET type = 'USB' WHERE id = 'prn-counter'; "
                   "INSERT INTO printer_physical_bindings (printer_id, adapter_kind, binding_ref, transport, bound_at) "
                   "VALUES ('prn-counter', 'quillon', 'usb:0416:5011', 'usb', '2026-01-01T00:00:00Z')"));
  ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "adapter supervisor online").empty(); }));

  auto post = [&](const std::string& path, const std::string& body) {
    return tests::Created(client, *mira, path, body);
  };
  // The order is placed at a table, so a route for a section is added beside the counter's route
  // from OpenCafeDay.
  post("/api/v1/print-routing/routes", R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})");
  std::string order = post("/api/v1/orders", R"({"table_id":"table-window-1"})").value("id", "");
  post("/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-espresso","quantity":2})");
  post("/api/v1/orders/" + order + "/precheck", "{}");

  // The precheck request answers before the worker has necessarily printed, so the file is polled.
  // The text to find shows that both the quantity and the item reached the paper.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(run.dir.Join("agent-prints.bin")).find("2 x Espresso") != std::string::npos; }))
      << ReadFile(run.Journal()) << run.corvane->Stdout();
  EXPECT_NE(ReadFile(run.Journal()).find("binding=usb:0416:5011"), std::string::npos);
  // The job's status is stored after the agent has done its part and may lag behind the file.
  // Exactly 1 also rules out a second succeeded job for the same bill.
  ASSERT_TRUE(WaitFor([&] {
    return tests::QueryInt(run.dir.Join("data/corvane.db"), "SELECT count(*) FROM print_jobs WHERE status = 'succeeded'") == 1;
  }));
  EXPECT_EQ(run.Stop(), 0);
}

// Goes the manager's way over HTTP: ask for the agent's status, list the devices it finds, create
// a printer, bind it and test it. The binding uses the id from the creation answer, so the steps
// cannot be reordered.
TEST(CorvaneAgentTest, AManagerFindsBindsAndTestPrintsAUSBPrinterThroughTheAgent) {
  AgentRun run;
  run.env["TEST_AGENT_PRINTS"] = run.dir.Join("agent-prints.bin");
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  httplib::Client client("127.0.0.1", run.port);
  client.set_read_timeout(20s);
  auto mira = tests::OpenCafeDay(client);
  ASSERT_TRUE(mira);
  ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "adapter supervisor online").empty(); }));
  const std::string db = run.dir.Join("data/corvane.db");

  auto status = client.Get("/api/v1/print-routing/adapters/quillon/status", *mira);
  ASSERT_TRUE(status && status->status == 200);
  EXPECT_EQ(Json::parse(status->body)["status"], "online") << status->body;

  auto found = client.Get("/api/v1/print-routing/adapters/quillon/discovered", *mira);
  ASSERT_TRUE(found && found->status == 200) << (found ? found->body : "no answer");
  ASSERT_EQ(Json::parse(found->body).size(), 2u);
  // Both devices found must also be queued for the cloud. Counting distinct command ids means that
  // two rows sharing one id would count as 1 and fail the test.
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(DISTINCT command_id) FROM pos_sync_outbox "
                                "WHERE command_type = 'HardwareDeviceDiscovered'"),
            2);

  auto created = client.Post("/api/v1/print-routing/printers", *mira, R"({"name":"Drawer","type":"usb"})",
                             "application/json");
  ASSERT_TRUE(created && created->status == 201) << (created ? created->body : "no answer");
  const std::string id = Json::parse(created->body).value("id", "");
  auto bound = client.Post("/api/v1/print-routing/printers/" + id + "/binding", *mira,
                           R"({"binding_ref":"usb:04b8:0202"})", "application/json");
  ASSERT_TRUE(bound && bound->status == 201) << (bound ? bound->body : "no answer");
  // The test print is answered once it is done, which is why the print file and the journal are
  // read below without waiting.
  auto printed = client.Post("/api/v1/print-routing/printers/" + id + "/test-print", *mira, "", "application/json");
  ASSERT_TRUE(printed && printed->status == 204) << (printed ? printed->body : "no answer");

  EXPECT_NE(ReadFile(run.dir.Join("agent-prints.bin")).find("PRINT TEST CP437"), std::string::npos);
  const std::string journal = ReadFile(run.Journal());
  EXPECT_EQ(CountLines(journal, "queue binding=usb:04b8:0202"), 1) << journal;
  EXPECT_EQ(CountLines(journal, "print job=direct:" + id + ":"), 1) << journal;
  EXPECT_EQ(run.Stop(), 0);
}

// Returns a connected socket that the caller owns, or -1 with nothing left open. Port and address
// are converted to network byte order, as sockaddr_in requires.
int DialLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Here the test plays the agent and dials in itself. The configured token has blanks around it
// while the accepted greeting has none, so corvane must trim its setting. The wrong token goes
// first, because the pass with the right one also stops corvane.
TEST(CorvaneAgentTest, ListenModeServesAStandaloneAgentWithTheTokenAndStartsNoProcess) {
  namespace host_testing = ::tarvos::pos::app::print::adapterhost::testing;
  AgentRun run;
  const int agent_port = tests::FreePort();
  run.env["POS_QUILLON_ADAPTER_ENABLED"] = "false";  // a listen address wins over it
  run.env["POS_ADAPTER_LISTEN_ADDR"] = "127.0.0.1:" + std::to_string(agent_port);
  run.env["POS_ADAPTER_LISTEN_TOKEN"] = " standalone-secret ";
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  // Dialing before this line appears could meet a port that nobody listens on yet.
  ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "adapter listen supervisor started").empty(); }));
  EXPECT_EQ(Logs(*run.corvane, "adapter listen supervisor started")[0]["token_required"], true);

  for (const char* token : {"wrong", "standalone-secret"}) {
    int fd = DialLoopback(agent_port);
    ASSERT_GE(fd, 0);
    // Each pass has its own connection and agent, and both end with the pass, so the refused agent
    // is gone before the next one greets.
    host_testing::TestAgent agent(std::shared_ptr<::platform::stream::FdStream>(
        std::move(*::platform::stream::FdStream::Adopt(fd))));
    auto hello = host_testing::QuillonHello();
    hello.token = token;
    agent.Start(hello);
    if (std::string(token) == "wrong") {
      ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "adapter connection rejected: token mismatch").empty(); }));
      EXPECT_EQ(Logs(*run.corvane, "adapter connection rejected: token mismatch")[0]["operation"],
                "adapterhost.listen");
    } else {
      ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "standalone adapter online").empty(); }));
      ASSERT_TRUE(WaitFor([&] { return !agent.Received().empty(); }));  // heartbeats arrive
      EXPECT_EQ(agent.Received()[0].type, ::platform::agentlink::kTypePing);
      // Stopped while the agent is still connected, since the shutdown message needs an open link
      // to travel over.
      EXPECT_EQ(run.Stop(), 0);
      EXPECT_EQ(agent.Received().back().type, ::platform::agentlink::kTypeShutdown);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(run.Journal()));  // no agent program was started
}

// Absence is checked after the stop, so the output covers the whole run from start to shutdown.
// The empty runtime directory shows that no socket was left there, although XDG_RUNTIME_DIR is
// set.
TEST(CorvaneAgentTest, WithTheLinkOffNothingIsStartedOrListenedOn) {
  AgentRun run;
  run.env["POS_QUILLON_ADAPTER_ENABLED"] = "false";
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  EXPECT_TRUE(run.Healthy());
  EXPECT_EQ(run.Stop(), 0);
  EXPECT_EQ(run.corvane->Stdout().find("\"operation\":\"adapterhost."), std::string::npos) << run.corvane->Stdout();
  EXPECT_EQ(run.corvane->Stdout().find("quillon"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(run.Journal()));
  EXPECT_TRUE(std::filesystem::is_empty(run.runtime.path()));
}

// The adapter stays enabled from AgentRun, but the listen address selects listen mode. Its port is
// not a number, so that mode ends with an error and the health check must still pass.
TEST(CorvaneAgentTest, AnUnusableListenAddressEndsListenModeOnly) {
  AgentRun run;
  run.env["POS_ADAPTER_LISTEN_ADDR"] = "127.0.0.1:not-a-port";
  ASSERT_TRUE(run.Start()) << run.corvane->Stdout();
  ASSERT_TRUE(WaitFor([&] { return !Logs(*run.corvane, "quillon listen supervisor stopped").empty(); }));
  EXPECT_EQ(Logs(*run.corvane, "quillon listen supervisor stopped")[0]["error"],
            "listen tcp 127.0.0.1:not-a-port: invalid port");
  EXPECT_TRUE(run.Healthy());
  EXPECT_EQ(run.Stop(), 0);
}

}  // namespace
