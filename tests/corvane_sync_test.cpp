// The running corvane delivers its outbox to a loopback fake cloud over HTTP:
// every event of the café's opening leaves once, as stored, and no row is
// left behind; a refused post suspends its rows and the queue goes on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <algorithm>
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
  std::string status, payload, last_error;
};

std::string Column(sqlite3_stmt* stmt, int i) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::vector<OutboxRow> Outbox(const std::string& db_path) {
  std::vector<OutboxRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT status, payload_json, last_error FROM pos_sync_outbox ORDER BY sequence_no",
                           -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back({Column(stmt, 0), Column(stmt, 1), Column(stmt, 2)});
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

// A corvane sending to the fake cloud that opens the café's day and waits
// until no outbox row is left to send.
class CorvaneSyncTest : public ::testing::Test {
 protected:
  void OpenDayAndSettle() {
    auto env = tests::CafeEnv(port_);
    env["POS_CLOUD_SYNC_URL"] = cloud_.BaseURL() + "/";
    env["POS_SYNC_SENDER_POLL_INTERVAL"] = "50ms";
    env["POS_SYNC_SENDER_SEND_TIMEOUT"] = "5s";
    ASSERT_TRUE(tests::StartAndWait(corvane_, env, dir_.path().string(), port_)) << corvane_->Stdout();
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20s);
    ASSERT_TRUE(tests::OpenCafeDay(client, 0));
    Settle();
  }
  void Settle() {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      rows_ = Outbox(dir_.Join("data/corvane.db"));
      if (Settled(rows_)) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << corvane_->Stdout();
  }
  void Stop() {
    corvane_->Signal(SIGTERM);
    EXPECT_EQ(corvane_->Wait(30s).value_or(-1), 0);
  }

  FakeCloud cloud_;
  platform::testing::TempDir dir_;
  const int port_ = tests::FreePort();
  std::optional<tests::Process> corvane_;
  std::vector<OutboxRow> rows_;
};

// The event ids a request carried: its body, or each item of a batch.
std::vector<std::string> EventIDs(const ::tarvos::pos::infra::cloudsync::testing::ReceivedRequest& request) {
  Json body = Json::parse(request.body);
  if (!body.contains("items")) return {body.value("event_id", "")};
  std::vector<std::string> ids;
  for (const auto& item : body["items"]) ids.push_back(item.value("event_id", ""));
  return ids;
}

TEST_F(CorvaneSyncTest, TheOutboxIsDeliveredToTheCloudAsStored) {
  ASSERT_NO_FATAL_FAILURE(OpenDayAndSettle());

  // What the cloud got: single bodies byte for byte, batch items by value.
  std::multiset<std::string> bodies;
  for (const auto& request : cloud_.Requests()) {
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
  for (const auto& row : rows_) {
    if (row.status != "sent") continue;
    ++sent;
    bool arrived = bodies.count(row.payload) == 1 || bodies.count(Json::parse(row.payload).dump()) == 1;
    EXPECT_TRUE(arrived) << row.payload;
  }
  EXPECT_GT(sent, 0);
  EXPECT_EQ(cloud_.AcceptedEventIDs().size(), static_cast<size_t>(sent)) << "each event left once";

  Stop();
  EXPECT_EQ(corvane_->Stdout().find("no cloud sync client"), std::string::npos);
}

TEST_F(CorvaneSyncTest, ARefusedPostSuspendsItsRowsAndTheOthersStillGo) {
  cloud_.Script({{409, " duplicate sequence "}});
  ASSERT_NO_FATAL_FAILURE(OpenDayAndSettle());
  // One more event after the refusal: a second till signs in.
  httplib::Client client("127.0.0.1", port_);
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":"edge-demo-01","client_device_id":"till-2","pin":"1234"})",
                           "application/json");
  ASSERT_TRUE(login && login->status == 201) << (login ? login->body : "no answer");
  ASSERT_NO_FATAL_FAILURE(Settle());
  auto requests = cloud_.Requests();
  ASSERT_GE(requests.size(), 2u);
  std::vector<std::string> refused = EventIDs(requests[0]);
  int sent = 0;
  for (const auto& row : rows_) {
    std::string id = Json::parse(row.payload).value("event_id", "");
    if (std::find(refused.begin(), refused.end(), id) != refused.end()) {
      EXPECT_EQ(row.status, "suspended") << id;
      EXPECT_EQ(row.last_error, "cloud receiver returned HTTP 409: duplicate sequence") << id;
    } else if (row.status == "sent") {
      ++sent;
    }
  }
  EXPECT_GT(sent, 0);
  Stop();
}

}  // namespace
