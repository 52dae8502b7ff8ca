/*
 * Runs the backend as a separate process for tests and brings it to a working till. CafeEnv
 * supplies the settings, StartAndWait launches the process and waits until it answers, and
 * OpenCafeDay loads the master data, pairs the node and hands over to OpenTill, whose headers then
 * identify the operator in later requests such as those of Created. Logs and the SQLite queries
 * look at the results from outside, through the process output and the database file. Setup
 * failures are reported to GoogleTest and returned as empty values, so callers must check them.
 */
#include "tests/cafe.h"

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace tests {

using namespace std::chrono_literals;

// Pass the same port to StartAndWait, which polls there. The ingest token set here is the one
// OpenCafeDay sends as its bearer token.
std::map<std::string, std::string> CafeEnv(int port) {
  return {{"POS_SQLITE_MIGRATIONS_DIR", std::string(POS_SOURCE_DIR) + "/migrations/sqlite"},
          {"POS_QUILLON_ADAPTER_ENABLED", "false"},
          {"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)},
          {"POS_MASTER_DATA_INGEST_TOKEN", kCafeIngestToken},
          {"POS_PRINT_CONFIRMATION_WAIT_SECONDS", "1"}};
}

// On false, corvane still holds the started Process, so a test can read its output.
bool StartAndWait(std::optional<Process>& corvane, const std::map<std::string, std::string>& env,
                  const std::string& workdir, int port) {
  // A restart destroys the old Process object before building the next one for the same port and
  // workdir.
  corvane.reset();
  corvane.emplace(CORVANE_BIN, std::vector<std::string>{}, env, workdir);
  if (!corvane->WaitForOutput("Corvane Backend listening", 30s)) return false;
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1s);
  // The log line alone is not taken as readiness: up to 100 tries with 50 ms pauses add about 5 s
  // of waiting, plus the time of the requests.
  for (int i = 0; i < 100; ++i) {
    if (auto health = client.Get("/health"); health && health->status == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A file that cannot be opened gives an empty string, not an error.
std::string CafePackage() {
  std::ifstream in(std::string(POS_SOURCE_DIR) + "/testdata/master-data/example-restaurant.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<nlohmann::json> Logs(const Process& corvane, const std::string& msg) {
  std::vector<nlohmann::json> out;
  std::istringstream in(corvane.Stdout());
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not JSON becomes a discarded value, which the is_object
    // test skips; that test must come before value(), which throws on non-objects.
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.value("msg", "") == msg) out.push_back(json);
  }
  return out;
}

// Needs a response that arrived, as it is dereferenced unchecked; a body that is not JSON gives a
// discarded value.
nlohmann::json Body(const httplib::Result& response) { return nlohmann::json::parse(response->body, nullptr, false); }

// A wrong status fails the test without stopping it, and the body is still returned; no answer
// gives a null value.
nlohmann::json Created(httplib::Client& client, const httplib::Headers& headers, const std::string& path,
                       const std::string& body) {
  auto answer = client.Post(path, headers, body, "application/json");
  EXPECT_TRUE(answer && answer->status == 201) << path << ": " << (answer ? answer->body : "no answer");
  return answer ? Body(answer) : nlohmann::json();
}

// A printer_port of 0 or less sends the package unedited; otherwise every printer in it is pointed
// at that local port.
std::optional<httplib::Headers> OpenCafeDay(httplib::Client& client, int printer_port) {
  std::string body = CafePackage();
  if (printer_port > 0) {
    auto edited = nlohmann::json::parse(body);
    for (auto& printer : edited["printers"]) {
      printer["address"] = "127.0.0.1";
      printer["port"] = printer_port;
    }
    body = edited.dump();
  }
  httplib::Headers cloud{{"Authorization", std::string("Bearer ") + kCafeIngestToken}};
  auto applied = client.Post("/api/v1/sync/master-data/snapshots", cloud, body, "application/json");
  if (!applied || applied->status != 200) {
    ADD_FAILURE() << "snapshot: " << (applied ? applied->body : "no answer");
    return std::nullopt;
  }
  // The node id inside the pairing code must match the one passed to OpenTill below.
  auto paired = client.Post("/api/v1/system/pair", R"({"pairing_code":"ZRPOS:rest-demo:edge-demo-01"})",
                            "application/json");
  if (!paired || paired->status != 201) {
    ADD_FAILURE() << "pair: " << (paired ? paired->body : "no answer");
    return std::nullopt;
  }
  return OpenTill(client, "edge-demo-01");
}

std::optional<httplib::Headers> OpenTill(httplib::Client& client, const std::string& node) {
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":")" + node + R"(","client_device_id":"till-1","pin":"1234"})",
                           "application/json");
  if (!login || login->status != 201) {
    ADD_FAILURE() << "login: " << (login ? login->body : "no answer");
    return std::nullopt;
  }
  httplib::Headers mira{{"X-Node-Device-ID", node},
                        {"X-Client-Device-ID", "till-1"},
                        {"X-Actor-Employee-ID", "emp-mira"},
                        {"X-Session-ID", nlohmann::json::parse(login->body)["session"].value("id", "")}};
  // Posted in this order, ending at the first refusal. Naming std::pair in the first entry lets
  // the list's type be deduced for the others.
  for (auto [path, body] : {std::pair{"/api/v1/print-routing/routes",
                                      R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})"},
                            {"/api/v1/employee-shifts/open", R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})"},
                            {"/api/v1/cash-shifts/open",
                             R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter",)"
                             R"("opened_by_employee_id":"emp-mira","opening_cash_amount":10000})"}}) {
    auto answer = client.Post(path, mira, body, "application/json");
    if (!answer || answer->status != 201) {
      ADD_FAILURE() << path << ": " << (answer ? answer->body : "no answer");
      return std::nullopt;
    }
  }
  return mira;
}

namespace {

// Calls read at most once, on the first row; after any failure it is not called and the caller's
// initial value stands.
template <class Read>
void QueryFirst(const std::string& db_path, const std::string& sql, Read read) {
  sqlite3* db = nullptr;
  // Read-only mode neither creates a missing file nor changes the database under test.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      read(stmt);
    }
    // Finalizing a null statement is harmless, and it must precede the close, which refuses while
    // a statement is open.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

}  // namespace

// Gives -1 when there is no row or the query fails; a NULL column reads as 0.
int64_t QueryInt(const std::string& db_path, const std::string& sql) {
  int64_t n = -1;
  QueryFirst(db_path, sql, [&](sqlite3_stmt* stmt) { n = sqlite3_column_int64(stmt, 0); });
  return n;
}

std::string QueryText(const std::string& db_path, const std::string& sql) {
  std::string out;
  QueryFirst(db_path, sql, [&](sqlite3_stmt* stmt) {
    // Copies the text while the statement is alive, since finalizing frees it; NULL leaves the
    // result empty, just like no row.
    if (const unsigned char* text = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(text);
  });
  return out;
}

}  // namespace tests
