// Starts the built corvane against a database prepared with one paired node
// and one employee, and talks to it over HTTP as a terminal would.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "platform/testing/temp_dir.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;

// Drives corvane through two scenarios, each with its own directory and port. In both, a first
// process is started and stopped with SIGTERM, Seed writes a paired node and an employee straight
// into the SQLite file that this run left behind, and a second process on the same directory
// answers the requests. The order is fixed: Seed needs the tables that the first start creates,
// and the second process has to find the rows in place. The constant here is the stored form of
// the PIN, and logins that send 1234 are checked against it.
constexpr const char* kPin1234 = "pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs";

// The rows hang together by their ids: the identity and the device share node-1, the employee has
// the role admin, and r1 is the restaurant throughout. An ASSERT returns from the function it
// stands in, so this one has to be void, and a failure here ends Seed but not the test that called
// it.
void Seed(const std::string& db_path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  // The single quotes belong to the value, so it can be joined into the statements as a finished
  // SQL literal.
  const std::string t = "'2026-01-01T00:00:00Z'";
  std::string sql =
      "INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, created_at, updated_at) "
      "VALUES ('local', 'node-1', 'r1', 'paired', " + t + ", " + t + ", " + t + ");"
      "INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, updated_at) "
      "VALUES ('node-1', 'r1', 'N1', 'Node', 'edge', 1, " + t + ", " + t + ", " + t + ");"
      "INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
      "('admin', 'Admin', '{\"pos.sync.view\":true}', 1, " + t + ", " + t + ");"
      "INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
      "('anna', 'r1', 'admin', 'Anna', '" + std::string(kPin1234) + "', 1, " + t + ", " + t + ");";
  char* error = nullptr;
  // The pointer stays null when SQLite has no message to give, and a null char pointer must not be
  // streamed, hence the empty text in its place.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_close(db);
}

// The same PIN gets three answers on the way: 403 while the node is unpaired, 403 under the id
// node-2, and 201 under node-1.
TEST(CorvaneHTTPTest, TerminalLogsInByPinAndReadsItsSession) {
  platform::testing::TempDir dir;
  int port = tests::FreePort();
  // No database path is set here. Both processes get the same directory, and the file Seed opens
  // is data/corvane.db below it.
  std::map<std::string, std::string> env{{"POS_SQLITE_MIGRATIONS_DIR", std::string(POS_SOURCE_DIR) + "/migrations/sqlite"},
                                         {"POS_QUILLON_ADAPTER_ENABLED", "false"},
                                         {"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)}};
  {
    // First start creates and migrates the database; the node is not paired
    // yet, so a terminal cannot log in.
    tests::Process first(CORVANE_BIN, {}, env, dir.path().string());
    ASSERT_TRUE(first.WaitForOutput("Corvane Backend listening", 30s)) << first.Stdout() << first.Stderr();
    // The login that follows is sent once, without a retry loop, so the listener gets a moment
    // after its log line.
    std::this_thread::sleep_for(300ms);
    httplib::Client early("127.0.0.1", port);
    early.set_connection_timeout(5s);
    // Here the ids travel in the JSON body, while the later logins send them as headers, so both
    // forms are exercised.
    auto unpaired = early.Post("/api/v1/auth/pin-login", R"({"node_device_id":"node-1","client_device_id":"pos-7","pin":"1234"})",
                               "application/json");
    ASSERT_TRUE(unpaired);
    EXPECT_EQ(unpaired->status, 403) << unpaired->body;
    EXPECT_EQ(unpaired->get_header_value("X-Error-Code"), "FORBIDDEN");
    first.Signal(SIGTERM);
    // The process must be gone before Seed writes to its database and before the next one binds
    // the same port.
    ASSERT_EQ(first.Wait(30s).value_or(-1), 0) << first.Stdout();
  }
  Seed(dir.Join("data/corvane.db"));

  tests::Process corvane(CORVANE_BIN, {}, env, dir.path().string());
  ASSERT_TRUE(corvane.WaitForOutput("Corvane Backend listening", 30s)) << corvane.Stdout();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  client.set_read_timeout(5s);
  auto health = client.Get("/health");
  // Only a request without an answer is repeated. Any status ends the loop and is then checked
  // below.
  for (int i = 0; i < 50 && !health; ++i) {
    std::this_thread::sleep_for(100ms);
    health = client.Get("/health");
  }
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(nlohmann::json::parse(health->body)["status"], "ok");

  // Paired, but under another node id.
  auto other_node = client.Post("/api/v1/auth/pin-login", {{"X-Node-Device-ID", "node-2"}, {"X-Client-Device-ID", "pos-7"}},
                                R"({"pin":"1234"})", "application/json");
  ASSERT_TRUE(other_node);
  EXPECT_EQ(other_node->status, 403) << other_node->body;
  EXPECT_EQ(other_node->get_header_value("X-Error-Code"), "FORBIDDEN");

  httplib::Headers identity{{"X-Node-Device-ID", "node-1"}, {"X-Client-Device-ID", "pos-7"}};
  auto login = client.Post("/api/v1/auth/pin-login", identity, R"({"pin":"1234"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 201) << login->body;
  auto result = nlohmann::json::parse(login->body);
  std::string session = result["session"]["id"];
  EXPECT_EQ(result["actor"]["employee_id"], "anna");

  auto read = client.Get("/api/v1/auth/session?session_id=" + session, identity);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200) << read->body;
  EXPECT_EQ(nlohmann::json::parse(read->body)["session"]["id"], session);

  // The PIN is right and only the extra field is wrong, so the 400 shows that unknown fields are
  // refused and not ignored.
  auto unknown_field = client.Post("/api/v1/auth/pin-login", identity, R"({"pin":"1234","pin2":"x"})",
                                   "application/json");
  ASSERT_TRUE(unknown_field);
  EXPECT_EQ(unknown_field->status, 400);
  EXPECT_EQ(unknown_field->get_header_value("X-Error-Code"), "VALIDATION_FAILED");

  corvane.Signal(SIGTERM);
  EXPECT_EQ(corvane.Wait(30s).value_or(-1), 0) << corvane.Stdout();
}

}  // namespace

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa", at 0 and at 1.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Phones learn the node's URLs from the advertised address; a refused one is
// reported once at start, and a loopback-only listener offers no LAN address.
TEST(CorvaneHTTPTest, MobileAccessFollowsTheAdvertisedURL) {
  platform::testing::TempDir dir;
  int port = tests::FreePort();
  // The localhost URL is the one that must be refused. The short refresh interval lets several
  // rounds pass within the brief first run.
  std::map<std::string, std::string> env{{"POS_SQLITE_MIGRATIONS_DIR", std::string(POS_SOURCE_DIR) + "/migrations/sqlite"},
                                         {"POS_QUILLON_ADAPTER_ENABLED", "false"},
                                         {"POS_LAN_ADDRESS_REFRESH_INTERVAL", "50ms"},
                                         {"POS_ADVERTISED_URL", "http://localhost:8080"},
                                         {"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)}};
  {
    tests::Process refused(CORVANE_BIN, {}, env, dir.path().string());
    ASSERT_TRUE(refused.WaitForOutput("Corvane Backend listening", 30s)) << refused.Stdout() << refused.Stderr();
    std::this_thread::sleep_for(300ms);  // a few loop rounds
    refused.Signal(SIGTERM);
    ASSERT_EQ(refused.Wait(30s).value_or(-1), 0) << refused.Stdout();
    std::string out = refused.Stdout();
    // At one refresh every 50 ms, the 300 ms above leave room for about six rounds, so a count of
    // 1 shows that a message is not repeated each round. The output is read after the exit, when
    // nothing more can be added.
    EXPECT_EQ(Occurrences(out, "deployment mobile access override rejected"), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Corvane LAN address is unavailable"), 1u) << out;
    EXPECT_NE(out.find(R"("reason_code":"listener_local_only")"), std::string::npos) << out;
  }
  Seed(dir.Join("data/corvane.db"));

  // Replaced before the second process is started, because a process receives its environment at
  // its start. The trailing slash is deliberate input for the base_url check below.
  env["POS_ADVERTISED_URL"] = "http://10.1.2.3:8080/pos/";
  tests::Process corvane(CORVANE_BIN, {}, env, dir.path().string());
  ASSERT_TRUE(corvane.WaitForOutput("Corvane Backend listening", 30s)) << corvane.Stdout();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  client.set_read_timeout(5s);
  httplib::Headers identity{{"X-Node-Device-ID", "node-1"}, {"X-Client-Device-ID", "pos-7"}};
  auto login = client.Post("/api/v1/auth/pin-login", identity, R"({"pin":"1234"})", "application/json");
  // The login itself serves as the probe here. A refusal with a status ends the loop and fails the
  // 201 check, while only a missing answer is tried again.
  for (int i = 0; i < 50 && !login; ++i) {
    std::this_thread::sleep_for(100ms);
    login = client.Post("/api/v1/auth/pin-login", identity, R"({"pin":"1234"})", "application/json");
  }
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 201) << login->body;
  // The session id is known only after the login, so it joins the headers here. The request below
  // that lacks it gets 401.
  identity.emplace("X-Session-ID", nlohmann::json::parse(login->body)["session"]["id"].get<std::string>());

  auto view = client.Get("/api/v1/system/mobile-access", identity);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->status, 200) << view->body;
  auto body = nlohmann::ordered_json::parse(view->body);
  EXPECT_EQ(body["status"], "ready");
  EXPECT_EQ(body["source"], "deployment_override");
  EXPECT_EQ(body["reason_code"], "deployment_override");
  EXPECT_EQ(body["recommended_endpoint_id"], "deployment-override");
  EXPECT_EQ(body["cloud_relay_status"], "planned");
  // The size is asserted before the entries are indexed. The advertised address comes first and
  // the cloud relay second.
  ASSERT_EQ(body["endpoints"].size(), 2u) << view->body;
  const auto& advertised = body["endpoints"][0];
  EXPECT_EQ(advertised["base_url"], "http://10.1.2.3:8080/pos");
  EXPECT_EQ(advertised["checker_url"], "http://10.1.2.3:8080/pos/mobile/checker");
  EXPECT_EQ(advertised["status"], "ready");
  EXPECT_EQ(body["endpoints"][1]["id"], "cloud-relay");
  EXPECT_EQ(body["endpoints"][1]["status"], "planned");

  // Carries the correct node id but neither a client id nor a session, so naming the node alone
  // does not open this view.
  auto anonymous = client.Get("/api/v1/system/mobile-access", {{"X-Node-Device-ID", "node-1"}});
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  corvane.Signal(SIGTERM);
  EXPECT_EQ(corvane.Wait(30s).value_or(-1), 0) << corvane.Stdout();
  // Counts the output of the second process only. The refused address belonged to the first run,
  // so the accepted one must leave no rejection here.
  EXPECT_EQ(Occurrences(corvane.Stdout(), "deployment mobile access override rejected"), 0u);
}

}  // namespace
