// Power cuts during the archive apply: the built corvane is killed with
// SIGKILL at moments spread over a whole apply (its checks, its delete, its
// compaction), started again and asked for the same apply once more. Every
// round must end where an apply that was never cut ends: the archived sales
// gone and nothing else, the kept counts equal to a count of the rows, and
// a file that passes its integrity check.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Statements run on a stopped node's file, as an earlier day left it.
void Rewrite(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Mira on "till-1" of the paired café; the apply needs no open till.
std::optional<httplib::Headers> Login(httplib::Client& client) {
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":"edge-demo-01","client_device_id":"till-1","pin":"1234"})",
                           "application/json");
  if (!login || login->status != 201) {
    ADD_FAILURE() << "login: " << (login ? login->body : "no answer");
    return std::nullopt;
  }
  return httplib::Headers{{"X-Node-Device-ID", "edge-demo-01"},
                          {"X-Client-Device-ID", "till-1"},
                          {"X-Actor-Employee-ID", "emp-mira"},
                          {"X-Session-ID", Json::parse(login->body)["session"].value("id", "")}};
}

// What the apply leaves in the tables it touches (events and outbox rows of
// the sales' own aggregates: each login writes one of its own), and whether
// the counts the status keeps still equal a count of the rows.
std::map<std::string, int64_t> Counted(const std::string& db_path) {
  std::map<std::string, int64_t> out;
  for (const char* table : {"orders", "order_lines", "prechecks", "payments", "checks", "kitchen_tickets",
                            "cash_session_paid_prechecks"}) {
    out[table] = tests::QueryInt(db_path, std::string("SELECT count(*) FROM ") + table);
  }
  for (const char* table : {"local_event_log", "pos_sync_outbox"}) {
    out[std::string(table) + " of sales"] = tests::QueryInt(
        db_path, std::string("SELECT count(*) FROM ") + table +
                     " WHERE aggregate_type IN ('Order', 'Check', 'Precheck', 'Payment', 'KitchenTicket')");
  }
  for (const char* table : {"orders", "checks", "local_event_log", "pos_sync_outbox"}) {
    out[std::string("kept minus rows: ") + table] =
        tests::QueryInt(db_path, std::string("SELECT (SELECT COALESCE(SUM(row_count), 0) FROM storage_row_counts "
                                             "WHERE table_name = '") +
                                     table + "') - (SELECT count(*) FROM " + table + ")");
  }
  out["kept days"] = tests::QueryInt(db_path, "SELECT COALESCE(SUM(orders), 0) FROM storage_closed_dates");
  out["kept rows of days"] =
      tests::QueryInt(db_path, "SELECT COALESCE(SUM(row_count), 0) FROM storage_closed_date_rows");
  out["listed closed orders"] = tests::QueryInt(db_path, "SELECT count(*) FROM storage_closed_orders");
  // The count triggers the apply lifts are all back.
  out["triggers"] = tests::QueryInt(db_path, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'");
  return out;
}

TEST(CorvaneApplyKillTest, AnApplyCutAtAnyMomentIsCompletedByTheNextOne) {
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  env["POS_PRINT_CONFIRMATION_WAIT_SECONDS"] = "0";  // no printer answers here
  const std::string data = dir.Join("data"), base = dir.Join("base");
  const std::string db_path = data + "/corvane.db";
  std::optional<tests::Process> corvane;
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60s);

  // Yesterday's day of the café: sales, then the till and the shift closed.
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  auto mira = tests::OpenCafeDay(client);
  ASSERT_TRUE(mira);
  for (int i = 0; i < 60; ++i) {
    const std::string order = tests::Created(client, *mira, "/api/v1/orders", "{}").value("id", "");
    tests::Created(client, *mira, "/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-espresso","quantity":2})");
    tests::Created(client, *mira, "/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-leek-quiche","quantity":1})");
    const Json bill = tests::Created(client, *mira, "/api/v1/orders/" + order + "/precheck", "{}");
    tests::Created(client, *mira, "/api/v1/prechecks/" + bill.value("id", "") + "/payments",
                   R"({"method":"card","amount":)" + std::to_string(bill.value("total", int64_t{0})) +
                       R"(,"currency":"EUR"})");
  }
  const std::string till = tests::Body(client.Get("/api/v1/cash-shifts/current", *mira)).value("id", "");
  const std::string shift = tests::Body(client.Get("/api/v1/employee-shifts/current", *mira)).value("id", "");
  auto closed = client.Post("/api/v1/cash-shifts/" + till + "/close", *mira,
                            R"({"closed_by_employee_id":"emp-mira","closing_cash_amount":5000,"cashier_confirmed":true})",
                            "application/json");
  ASSERT_TRUE(closed && closed->status == 200) << (closed ? closed->body : "no answer");
  auto ended = client.Post("/api/v1/employee-shifts/" + shift + "/close", *mira,
                           R"({"closed_by_employee_id":"emp-mira"})", "application/json");
  ASSERT_TRUE(ended && ended->status == 200) << (ended ? ended->body : "no answer");
  corvane->Signal(SIGTERM);
  ASSERT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
  const std::string day = tests::QueryText(db_path, "SELECT MAX(business_date_local) FROM checks");
  ASSERT_FALSE(day.empty());
  // The day moved back by one, as if it had been sold yesterday, and its
  // events delivered to the cloud.
  Rewrite(db_path,
          "UPDATE checks SET business_date_local = date(business_date_local, '-1 day'); "
          "UPDATE shifts SET business_date_local = date(business_date_local, '-1 day'); "
          "UPDATE cash_sessions SET business_date_local = date(business_date_local, '-1 day'); "
          "UPDATE pos_sync_outbox SET status = 'sent' WHERE sync_direction = 'edge_to_cloud'");

  // The archive of that day, exported once; every round applies it.
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  mira = Login(client);
  ASSERT_TRUE(mira);
  auto manifest = tests::Body(client.Post("/api/v1/storage/archive/export", *mira,
                                          R"({"cutoff_business_date_local":")" + day + R"("})", "application/json"));
  ASSERT_EQ(manifest["counts"].value("closed_orders", 0), 60) << manifest.dump();
  const std::string apply =
      R"({"archive_id":")" + manifest.value("archive_id", "") + R"(","cutoff_business_date_local":")" + day + R"("})";
  corvane->Signal(SIGTERM);
  ASSERT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
  fs::copy(data, base, fs::copy_options::recursive);

  // An apply that nothing cuts: its time and where it ends.
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  mira = Login(client);
  ASSERT_TRUE(mira);
  auto started = std::chrono::steady_clock::now();
  auto whole = client.Post("/api/v1/storage/archive/apply-plan", *mira, apply, "application/json");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(whole && whole->status == 200) << (whole ? whole->body : "no answer");
  ASSERT_EQ(tests::Body(whole).value("runtime_rows_deleted", false), true) << whole->body;
  corvane->Signal(SIGTERM);
  ASSERT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
  const auto want = Counted(db_path);
  EXPECT_EQ(want.at("orders"), 0);
  EXPECT_EQ(want.at("kept days"), 0);
  EXPECT_EQ(want.at("kept rows of days"), 0);
  EXPECT_EQ(want.at("listed closed orders"), 0);
  EXPECT_EQ(want.at("kept minus rows: local_event_log"), 0);

  // Cut at moments spread over that time, from its first check to its last
  // compaction step (the login before it is not timed).
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(data);
    fs::copy(base, data, fs::copy_options::recursive);
    ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
    mira = Login(client);
    ASSERT_TRUE(mira);
    std::thread cut([&] {
      httplib::Client own("127.0.0.1", port);
      own.set_read_timeout(60s);
      (void)own.Post("/api/v1/storage/archive/apply-plan", *mira, apply, "application/json");  // cut short
    });
    std::this_thread::sleep_for(took * round / (kRounds - 1));
    corvane->Signal(SIGKILL);
    ASSERT_TRUE(corvane->Wait(10s).has_value());
    cut.join();

    ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
    mira = Login(client);
    ASSERT_TRUE(mira);
    auto again = client.Post("/api/v1/storage/archive/apply-plan", *mira, apply, "application/json");
    ASSERT_TRUE(again);
    // Either the cut apply had not committed (this one deletes), or it had
    // (this one finds the archived rows gone and deletes nothing).
    const Json answer = tests::Body(again);
    if (again->status == 200 && answer.value("runtime_rows_deleted", false)) {
      EXPECT_EQ(answer["eligible_counts"].value("closed_orders", 0), 60) << again->body;
    } else {
      EXPECT_NE(again->body.find("archive_counts_mismatch"), std::string::npos) << again->status << again->body;
    }
    corvane->Signal(SIGTERM);
    ASSERT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();
    EXPECT_EQ(tests::QueryText(db_path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Counted(db_path), want);
    EXPECT_EQ(tests::QueryInt(db_path, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                       "('financial_operations_no_delete', 'financial_operation_items_no_delete')"),
              2);
  }
}

}  // namespace
