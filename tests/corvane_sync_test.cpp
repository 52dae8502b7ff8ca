// The running corvane delivers its outbox to a loopback fake cloud over HTTP:
// every event of the café's opening leaves once, as stored, and no row is
// left behind.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;

struct OutboxRow {
  std::string status, payload;
};

std::vector<OutboxRow> Outbox(const std::string& db_path) {
  std::vector<OutboxRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT status, payload_json FROM pos_sync_outbox ORDER BY sequence_no", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))});
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

bool Settled(const std::vector<OutboxRow>& rows) {
  if (rows.empty()) return false;
  for (const auto& row : rows) {
    if (row.status == "pending" || row.status == "processing") return false;
  }
  return true;
}

TEST(CorvaneSyncTest, TheOutboxIsDeliveredToTheCloudAsStored) {
  FakeCloud cloud;
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  env["POS_CLOUD_SYNC_URL"] = cloud.BaseURL() + "/";
  env["POS_SYNC_SENDER_POLL_INTERVAL"] = "50ms";
  env["POS_SYNC_SENDER_SEND_TIMEOUT"] = "5s";
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  ASSERT_TRUE(tests::OpenCafeDay(client, 0));

  const std::string db = dir.Join("data/corvane.db");
  std::vector<OutboxRow> rows;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    rows = Outbox(db);
    if (Settled(rows)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(Settled(rows)) << corvane->Stdout();

  // What the cloud got: single bodies byte for byte, batch items by value.
  std::multiset<std::string> bodies;
  for (const auto& request : cloud.Requests()) {
    EXPECT_EQ(request.content_type, "application/json");
    EXPECT_FALSE(request.has_authorization) << "single and batch posts carry no credential";
    if (request.path == "/api/v1/sync/edge-events") {
      bodies.insert(request.body);
    } else {
      ASSERT_EQ(request.path, "/api/v1/sync/edge-events/batch");
      Json batch = Json::parse(request.body);
      for (const auto& item : batch.at("items")) bodies.insert(item.dump());
    }
  }
  int sent = 0;
  for (const auto& row : rows) {
    if (row.status != "sent") continue;
    ++sent;
    bool arrived = bodies.count(row.payload) == 1 || bodies.count(Json::parse(row.payload).dump()) == 1;
    EXPECT_TRUE(arrived) << row.payload;
  }
  EXPECT_GT(sent, 0);
  EXPECT_EQ(cloud.AcceptedEventIDs().size(), static_cast<size_t>(sent)) << "each event left once";

  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0);
  EXPECT_EQ(corvane->Stdout().find("no cloud sync client"), std::string::npos);
}

}  // namespace
