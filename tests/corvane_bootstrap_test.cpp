// Bootstraps the built corvane from nothing, the way a new café node comes
// up: a fresh database, the cloud's full snapshot pushed over HTTP, pairing
// with the code from the back office, then the first PIN login at the till.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tests::Body;
using tests::CafePackage;

// The test uses this one constant for corvane's setting and for the cloud's bearer header, so the
// two agree; another token is answered with 403.
constexpr const char* kIngestToken = "bootstrap-ingest-token";

// Counts rows beside the running server; the reader never blocks its writer.
int64_t CountRows(const std::string& db_path, const std::string& sql) {
  // A failed open is closed too, since SQLite may have allocated the handle already.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  // Stays -1 when the statement cannot be prepared or yields no row, so a failed read cannot pass
  // for a count of 0.
  int64_t n = -1;
  sqlite3_stmt* stmt = nullptr;
  // The step runs only after a successful prepare. After a failed one stmt is null, which finalize
  // accepts.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    n = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

// One long run in which each stage builds on the one before: the snapshot brings the restaurant,
// pairing needs that restaurant, the login needs its staff, and the sale needs the manager's
// session, shift and till.
TEST(CorvaneBootstrapTest, FreshNodeTakesTheSnapshotPairsAndLetsStaffLogIn) {
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  const std::string backups = dir.Join("backups");
  // Spelled out here rather than taken from CafeEnv, so the node starts with just the settings
  // this test names. The backup directory lies outside data, which lets the test tell the
  // configured place from data/backups.
  std::map<std::string, std::string> env{{"POS_SQLITE_MIGRATIONS_DIR", std::string(POS_SOURCE_DIR) + "/migrations/sqlite"},
                                         {"POS_QUILLON_ADAPTER_ENABLED", "false"},
                                         {"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)},
                                         {"POS_MASTER_DATA_INGEST_TOKEN", kIngestToken},
                                         {"POS_SQLITE_BACKUP_DIR", backups},
                                         // No printer answers here: keep the payment's wait short.
                                         {"POS_PRINT_CONFIRMATION_WAIT_SECONDS", "1"}};
  tests::Process corvane(CORVANE_BIN, {}, env, dir.path().string());
  ASSERT_TRUE(corvane.WaitForOutput("Corvane Backend listening", 30s)) << corvane.Stdout() << corvane.Stderr();
  const std::string db_path = dir.Join("data/corvane.db");

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  client.set_read_timeout(10s);
  auto health = client.Get("/health");
  // Retries only while there is no answer at all, up to 50 times at 100ms, about 5 seconds; an
  // answer with any status ends the loop.
  for (int i = 0; i < 50 && !health; ++i) {
    std::this_thread::sleep_for(100ms);
    health = client.Get("/health");
  }
  ASSERT_TRUE(health);

  auto status = client.Get("/api/v1/system/startup-status");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(Body(status)["paired"], false);

  // Before the snapshot the node knows no restaurant to pair with.
  const std::string pairing = R"({"pairing_code":"ZRPOS:rest-demo:edge-demo-01"})";
  // The same body pairs successfully after the snapshot, so the 400 here comes from the missing
  // restaurant and not from the code.
  auto early_pair = client.Post("/api/v1/system/pair", pairing, "application/json");
  ASSERT_TRUE(early_pair);
  EXPECT_EQ(early_pair->status, 400) << early_pair->body;

  const std::string package = CafePackage();
  ASSERT_FALSE(package.empty());
  struct Refusal {
    const char* what;
    httplib::Headers headers;
    int want;
  };
  // A missing credential and a wrong one are told apart, 401 against 403. Both requests carry the
  // complete package, so nothing but the header can be the reason for the refusal.
  const std::vector<Refusal> refusals = {
      {"no credential at all", {}, 401},
      {"a wrong bearer token", {{"Authorization", "Bearer not-the-token"}}, 403},
  };
  for (const auto& r : refusals) {
    auto refused = client.Post("/api/v1/sync/master-data/snapshots", r.headers, package, "application/json");
    ASSERT_TRUE(refused) << r.what;
    EXPECT_EQ(refused->status, r.want) << r.what << ": " << refused->body;
  }
  // The three counts are added up, so a single row left by a refused push makes the sum differ
  // from 0. A missing table would give -1 and fail as well.
  EXPECT_EQ(CountRows(db_path, "SELECT (SELECT count(*) FROM restaurants) + (SELECT count(*) FROM employees) + "
                               "(SELECT count(*) FROM cloud_master_sync_state)"),
            0);

  httplib::Headers cloud{{"Authorization", std::string("Bearer ") + kIngestToken}};
  auto applied = client.Post("/api/v1/sync/master-data/snapshots", cloud, package, "application/json");
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->status, 200) << applied->body;
  json result = Body(applied);
  EXPECT_EQ(result["node_device_id"], "edge-demo-01");
  // The 15 streams are checked twice, in the answer here and as applied rows in the database
  // below, so an answer that claims more than was stored fails.
  EXPECT_EQ(result["applied_streams"].size(), 15u) << result["applied_streams"].dump();
  EXPECT_EQ(result["counts"]["staff"], 6);
  EXPECT_EQ(result["counts"]["sales_points"], 1);
  EXPECT_EQ(CountRows(db_path, "SELECT count(*) FROM cloud_master_sync_state WHERE status = 'applied'"), 15);
  // The full snapshot is preceded by a backup where the setting points.
  ASSERT_TRUE(std::filesystem::is_directory(backups));
  EXPECT_FALSE(std::filesystem::is_empty(backups));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("data/backups")));

  auto paired = client.Post("/api/v1/system/pair", pairing, "application/json");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 201) << paired->body;
  EXPECT_EQ(Body(paired)["status"], "paired");

  status = client.Get("/api/v1/system/startup-status");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200) << status->body;
  json ready = Body(status);
  EXPECT_EQ(ready["paired"], true);
  EXPECT_EQ(ready["node_device_id"], "edge-demo-01");
  EXPECT_EQ(ready["restaurant_id"], "rest-demo");
  EXPECT_EQ(ready["employees_ready"], true);
  EXPECT_EQ(ready["sales_point_ready"], true);

  // The waiter's PIN from the package README.
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":"edge-demo-01","client_device_id":"till-1","pin":"2580"})",
                           "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 201) << login->body;
  json session = Body(login);
  EXPECT_EQ(session["actor"]["employee_id"], "emp-jonas");
  EXPECT_EQ(session["session"]["restaurant_id"], "rest-demo");

  // The manager opens the day and sells one espresso at the counter, the
  // terminals of two tills asking at the same time for their reads.
  auto manager = client.Post("/api/v1/auth/pin-login",
                             R"({"node_device_id":"edge-demo-01","client_device_id":"till-1","pin":"1234"})",
                             "application/json");
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager->status, 201) << manager->body;
  // The identity that the requests from here on carry. The session id comes from the manager's
  // login just above, not from the waiter's.
  httplib::Headers mira{{"X-Node-Device-ID", "edge-demo-01"},
                        {"X-Client-Device-ID", "till-1"},
                        {"X-Actor-Employee-ID", "emp-mira"},
                        {"X-Session-ID", Body(manager)["session"].value("id", "")}};
  auto post = [&](const std::string& path, const std::string& body) {
    return tests::Created(client, mira, path, body);
  };
  // The route comes before the sale, so that the payment has a printer to send its receipt to.
  post("/api/v1/print-routing/routes", R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})");
  post("/api/v1/employee-shifts/open", R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})");
  // The till opens with 10000, and the closing amount below is reckoned from it.
  std::string cash_id =
      post("/api/v1/cash-shifts/open", R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter",)"
                                       R"("opened_by_employee_id":"emp-mira","opening_cash_amount":10000})")
          .value("id", "");
  std::string order_id = post("/api/v1/orders", "{}").value("id", "");
  ASSERT_FALSE(order_id.empty());
  // Four threads read the menu ten times each, 40 reads that may overlap the order line and the
  // payment written by this thread. Each has its own client; the headers are shared but only read,
  // and the failure count is atomic.
  std::vector<std::thread> readers;
  std::atomic<int> read_failures{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      httplib::Client own("127.0.0.1", port);
      for (int i = 0; i < 10; ++i) {
        auto menu = own.Get("/api/v1/menu/items", mira);
        if (!menu || menu->status != 200) ++read_failures;
      }
    });
  }
  post("/api/v1/orders/" + order_id + "/lines", R"({"menu_item_id":"menu-espresso","quantity":1})");
  json paid = post("/api/v1/orders/" + order_id + "/counter-payment", R"({"method":"cash","amount":250,"currency":"EUR"})");
  // Joined before the count is read, so that it is final, and before the vector goes, because
  // destroying a running std::thread ends the program.
  for (auto& t : readers) t.join();
  EXPECT_EQ(read_failures.load(), 0);
  EXPECT_TRUE(paid.contains("print_confirmation")) << paid.dump();
  // Exactly one check for the order, so the payment has neither been lost nor booked twice.
  EXPECT_EQ(CountRows(db_path, "SELECT count(*) FROM checks WHERE order_id = '" + order_id + "'"), 1);

  // The day ends: a close as terminals send it (no command id) queues its
  // report delivery once.
  auto closed = client.Post("/api/v1/cash-shifts/" + cash_id + "/close", mira,
                            R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":10250})",
                            "application/json");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200) << closed->body;
  // Exactly one delivery must be queued for this till, and it must name the event of its closing.
  EXPECT_EQ(CountRows(db_path, "SELECT count(*) FROM telegram_report_deliveries WHERE cash_session_id = '" + cash_id +
                                   "' AND close_event_id <> ''"),
            1);

  // Stopped before the logs are searched, so that console output and log file are complete.
  corvane.Signal(SIGTERM);
  EXPECT_EQ(corvane.Wait(30s).value_or(-1), 0) << corvane.Stdout();

  // A session id with the logged actor and device ids would be enough to act
  // as that employee: neither output holds one whole.
  std::ifstream file(dir.Join("data/logs/corvane.log"));
  std::stringstream file_text;
  file_text << file.rdbuf();
  // An empty or missing file would hold no session id either and let the search below pass without
  // proving anything.
  ASSERT_FALSE(file_text.str().empty());
  for (const std::string id : {session["session"].value("id", ""), Body(manager)["session"].value("id", "")}) {
    // The masked form shows the first 8 characters followed by dots, so an id has to be longer
    // than that for masking to hide something. This also stops an id missing from the answer,
    // which reads as an empty text, from being searched for.
    ASSERT_GT(id.size(), 8u);
    EXPECT_EQ(corvane.Stdout().find(id), std::string::npos) << "console log holds session " << id;
    EXPECT_EQ(file_text.str().find(id), std::string::npos) << "log file holds session " << id;
    EXPECT_NE(corvane.Stdout().find(id.substr(0, 8) + "..."), std::string::npos) << "masked form is logged";
  }
}

}  // namespace
