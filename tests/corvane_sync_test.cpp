// The running corvane delivers its outbox to a loopback fake cloud over HTTP:
// every event of the café's opening leaves once, as stored, and no row is
// left behind; a refused post suspends its rows and the queue goes on. Once
// provisioned it exchanges with the cloud and takes its master-data packages.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::tarvos::pos::infra::cloudsync::testing::Approval;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;

// One row of the outbox table as the tests compare it. A column that is NULL in the database is an
// empty string here.
struct OutboxRow {
  std::string status, payload, last_error;
};

// SQLite returns a null pointer for a NULL column, and a std::string must not be built from one.
// The text is copied because SQLite's pointer is only good until the statement steps on or is
// finalized.
std::string Column(sqlite3_stmt* stmt, int i) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// Reads a snapshot through a read-only connection of its own while corvane writes to the same
// file. A failed open or prepare gives an empty list, which Settled takes as not settled, so a
// polling caller simply tries again.
std::vector<OutboxRow> Outbox(const std::string& db_path) {
  std::vector<OutboxRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT status, payload_json, last_error FROM pos_sync_outbox ORDER BY sequence_no",
                           -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back({Column(stmt, 0), Column(stmt, 1), Column(stmt, 2)});
    }
    // The statement is still null if the prepare failed, and finalizing null does nothing.
    sqlite3_finalize(stmt);
  }
  // Outside the branch because SQLite usually hands out a connection even when the open fails, and
  // that one must be closed too.
  sqlite3_close(db);
  return rows;
}

// Settled means that no row waits or is being sent, not that all were delivered: sent and
// suspended together give true, sent and pending give false.
bool Settled(const std::vector<OutboxRow>& rows) {
  // No rows can also mean that the database could not be read, so an empty list must not end the
  // wait.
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
  // A failed ASSERT in here only returns from this method. Tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that they stop as well.
  void OpenDayAndSettle() {
    auto env = tests::CafeEnv(port_);
    // The base URL ends in a slash here, yet the tests expect request paths with a single leading
    // slash.
    env["POS_CLOUD_SYNC_URL"] = cloud_.BaseURL() + "/";
    env["POS_SYNC_SENDER_POLL_INTERVAL"] = "50ms";
    env["POS_SYNC_SENDER_SEND_TIMEOUT"] = "5s";
    ASSERT_TRUE(tests::StartAndWait(corvane_, env, dir_.path().string(), port_)) << corvane_->Stdout();
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20s);
    ASSERT_TRUE(tests::OpenCafeDay(client, 0));
    Settle();
  }
  // Polls the outbox every 50 ms for up to 20 s. Each round replaces rows_, so after a success the
  // tests examine the very snapshot that was found settled.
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
    // A process that has not ended within 30 s gives no exit code; -1 stands in for it, so a hang
    // fails the same check as a bad exit.
    EXPECT_EQ(corvane_->Wait(30s).value_or(-1), 0);
  }

  // Members are destroyed in reverse order, so the process handle goes before the directory and
  // the fake cloud that the process uses.
  FakeCloud cloud_;
  platform::testing::TempDir dir_;
  const int port_ = tests::FreePort();
  std::optional<tests::Process> corvane_;
  std::vector<OutboxRow> rows_;
};

// The event ids a request carried: its body, or each item of a batch.
std::vector<std::string> EventIDs(const ::tarvos::pos::infra::cloudsync::testing::ReceivedRequest& request) {
  Json body = Json::parse(request.body);
  // A body without items is a single event: {"event_id":"e1"} gives one id, and two items give
  // two. An event without an id gives an empty string instead of being dropped.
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
      // The parsed batch needs a name: the loop below refers to a part of it, and a temporary
      // could be gone before the first item is read.
      Json batch = Json::parse(request.body);
      // The item's original text is lost in parsing. dump writes it compactly with sorted keys, so
      // the stored payload has to be put through the same form before the two can be compared.
      for (const auto& item : batch.at("items")) bodies.insert(item.dump());
    }
  }
  int sent = 0;
  for (const auto& row : rows_) {
    if (row.status != "sent") continue;
    ++sent;
    // The first lookup fits a single post, which must match the stored text exactly; the second
    // fits a batch item in dump's form. The multiset keeps duplicates, so a text that arrived
    // twice counts 2 and fails.
    bool arrived = bodies.count(row.payload) == 1 || bodies.count(Json::parse(row.payload).dump()) == 1;
    EXPECT_TRUE(arrived) << row.payload;
  }
  // Without this the loop would pass when no row was sent at all.
  EXPECT_GT(sent, 0);
  EXPECT_EQ(cloud_.AcceptedEventIDs().size(), static_cast<size_t>(sent)) << "each event left once";

  Stop();
  EXPECT_EQ(corvane_->Stdout().find("no cloud sync client"), std::string::npos);
}

TEST_F(CorvaneSyncTest, ARefusedPostSuspendsItsRowsAndTheOthersStillGo) {
  // Scripted before corvane starts, so that the first post meets the refusal. The blanks around
  // the message are deliberate: the stored error below is expected without them.
  cloud_.Script({{409, " duplicate sequence "}});
  ASSERT_NO_FATAL_FAILURE(OpenDayAndSettle());
  // One more event after the refusal: a second till signs in.
  httplib::Client client("127.0.0.1", port_);
  // The refused post may have been a batch holding every event so far. This sign-in adds an event
  // that comes after it, so there is something left to prove that the queue goes on.
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":"edge-demo-01","client_device_id":"till-2","pin":"1234"})",
                           "application/json");
  ASSERT_TRUE(login && login->status == 201) << (login ? login->body : "no answer");
  ASSERT_NO_FATAL_FAILURE(Settle());
  auto requests = cloud_.Requests();
  ASSERT_GE(requests.size(), 2u);
  // The single scripted answer went to the first request, so the ids in that request are the ones
  // that must be suspended.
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

// The UI event stream of one screen, read on a thread of its own until the
// reader goes.
class UIEventStream {
 public:
  // The thread starts in the body, not in the initializer list, because thread_ is declared before
  // the mutex and the other state that the thread uses. The headers are captured by value, so the
  // caller's may go away.
  UIEventStream(int port, const httplib::Headers& headers) : client_("127.0.0.1", port) {
    client_.set_read_timeout(120s);
    thread_ = std::thread([this, headers] {
      // This Get blocks for as long as the stream lasts and hands over each chunk as it arrives;
      // returning false from the callback ends it.
      client_.Get("/api/v1/ui/events", headers, [this](const char* data, size_t size) {
        std::lock_guard lock(mu_);
        // An event may be split across chunks, so all text is kept and searched as a whole.
        text_.append(data, size);
        cv_.notify_all();
        return !stopping_;
      });
      std::lock_guard lock(mu_);
      // Wakes a waiter as soon as the stream is over, so that it need not sit out its timeout.
      ended_ = true;
      cv_.notify_all();
    });
  }
  // The flag is set first and the lock released before stop and join, since the reader needs the
  // mutex to finish and would otherwise deadlock with the join. stop ends a read that is waiting
  // on a quiet stream, which the flag alone could not do.
  ~UIEventStream() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    client_.stop();
    thread_.join();
  }
  // True once the stream has carried text; false when it ended first.
  bool WaitFor(std::string_view text, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    // The search covers everything received since the stream opened, so text that came before the
    // call counts and the wait returns at once.
    cv_.wait_for(lock, timeout, [&] { return ended_ || text_.find(text) != std::string::npos; });
    // Looked up again because the wait also ends on the timeout or the end of the stream. A stream
    // that ended after carrying the text still gives true.
    return text_.find(text) != std::string::npos;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  // Guards text_, stopping_ and ended_, which the reader thread and the test share.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stopping_ = false;
  bool ended_ = false;
};

// The token the cloud issues on approval. The tests expect it as the bearer credential of an
// exchange and search corvane's output to be sure it is not there.
constexpr std::string_view kExchangeNodeToken = "exchange-e2e-token-93b";

// The espresso at a new price, as the cloud's menu package for node.
std::string EspressoMenuPackage(const std::string& node, int64_t version, int64_t price) {
  // It keeps the id menu-espresso that the order lines use, so the same line request shows the new
  // price once the package is applied.
  Json espresso = {{"id", "menu-espresso"},   {"catalog_item_id", "item-espresso"},
                   {"name", "Espresso"},      {"price", price},
                   {"currency", "EUR"},       {"tax_profile_id", "tax-vat-standard"},
                   {"runtime_status", "available"}, {"active", true}};
  return Json{{"stream_name", "menu"},
              {"node_device_id", node},
              {"restaurant_id", "rest-demo"},
              {"sync_mode", "incremental"},
              {"cloud_version", version},
              {"checkpoint_token", "rest-demo:menu:" + std::to_string(version)},
              {"cloud_updated_at", "2026-12-16T09:00:00Z"},
              {"payload_json", {{"menu_items", Json::array({espresso})}}}}
      .dump();
}

// A fresh corvane that provisions itself from the fake cloud with the café as
// its snapshot, so its sender takes the exchange path.
class CorvaneExchangeTest : public ::testing::Test {
 protected:
  // The café's corvane on the fake cloud, with short poll and pull intervals.
  std::map<std::string, std::string> Env() {
    auto env = tests::CafeEnv(port_);
    env["POS_CLOUD_SYNC_URL"] = cloud_.BaseURL() + "/";
    env["POS_PROVISIONING_POLL_INTERVAL"] = "50ms";
    env["POS_SYNC_SENDER_POLL_INTERVAL"] = "50ms";
    env["POS_SYNC_SENDER_CLOUD_PULL_INTERVAL"] = "100ms";
    env["POS_SYNC_SENDER_SEND_TIMEOUT"] = "5s";
    return env;
  }
  // The node id is known only from the node's own device request, and the approval needs it for
  // the snapshot path. So the order is start, wait for that request, read the id, approve, then
  // poll until the node reports itself paired.
  void StartProvisioned() {
    ASSERT_TRUE(tests::StartAndWait(corvane_, Env(), dir_.path().string(), port_)) << corvane_->Stdout();
    ASSERT_TRUE(cloud_.WaitForDeviceRequests(1, 20s)) << corvane_->Stdout();
    node_ = Json::parse(cloud_.DeviceRequests().at(0).body).value("node_device_id", "");
    ASSERT_FALSE(node_.empty());
    cloud_.Approve(Approval{"rest-demo", std::string(kExchangeNodeToken), "/api/v1/devices/" + node_ + "/snapshot",
                            tests::CafePackage()});
    httplib::Client client("127.0.0.1", port_);
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      auto status = client.Get("/api/v1/system/provisioning-status");
      if (status && status->status == 200 && tests::Body(status).value("status", "") == "paired") return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the node never became paired\n" << corvane_->Stdout();
  }
  // The first exchange the cloud received, once there is one.
  std::optional<::tarvos::pos::infra::cloudsync::testing::ReceivedRequest> FirstExchange() {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      for (const auto& request : cloud_.Requests()) {
        if (request.path == "/api/v1/sync/exchange") return request;
      }
      // Waits up to 100 ms for one request more than there are now, which keeps the loop from
      // spinning. A request that slips in between the scan and this count is found on the next
      // round.
      cloud_.WaitForRequests(cloud_.Requests().size() + 1, 100ms);
    }
    return std::nullopt;
  }

  FakeCloud cloud_;
  platform::testing::TempDir dir_;
  const int port_ = tests::FreePort();
  std::optional<tests::Process> corvane_;
  std::string node_;
};

TEST_F(CorvaneExchangeTest, AMenuPackageFromTheCloudPricesTheNextLineAndIsAnnouncedToTheScreens) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  auto exchange = FirstExchange();
  ASSERT_TRUE(exchange) << corvane_->Stdout();
  EXPECT_EQ(exchange->authorization, "Bearer " + std::string(kExchangeNodeToken));
  Json first = Json::parse(exchange->body);
  EXPECT_EQ(first.value("protocol_version", ""), "sync_exchange.v1");
  EXPECT_EQ(first.value("node_device_id", ""), node_);
  EXPECT_EQ(first.at("streams").size(), 16u);

  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(20s);
  auto mira = tests::OpenTill(client, node_);
  ASSERT_TRUE(mira);
  // Opened before the package is offered, and its first event awaited, so the announcement cannot
  // pass before the screen listens.
  UIEventStream screen(port_, *mira);
  ASSERT_TRUE(screen.WaitFor("event: pos.snapshot.required", 20s)) << screen.Text();
  auto post = [&](const std::string& path, const std::string& body) {
    return tests::Created(client, *mira, path, body);
  };
  const std::string order = post("/api/v1/orders", "{}").value("id", "");
  ASSERT_FALSE(order.empty());
  const std::string lines = "/api/v1/orders/" + order + "/lines";
  // The price before the package, 250, shows that the later 310 comes from the cloud and not from
  // the café's own menu.
  EXPECT_EQ(post(lines, R"({"menu_item_id":"menu-espresso","quantity":1})").value("unit_price", 0), 250);

  cloud_.OfferPackages({EspressoMenuPackage(node_, 2, 310)});
  // The package is applied in the background. Ordering the next line without waiting for this
  // event would race with it and could still get 250.
  ASSERT_TRUE(screen.WaitFor(R"("type":"pos.snapshot.invalidate","scope":"menu","stream":"menu")", 30s))
      << screen.Text() << "\n" << corvane_->Stdout();
  EXPECT_EQ(post(lines, R"({"menu_item_id":"menu-espresso","quantity":1})").value("unit_price", 0), 310);

  const std::string db = dir_.Join("data/corvane.db");
  // The shared tail of the three queries below. The version, status and checkpoint must be those
  // of the offered package: 2, applied and rest-demo:menu:2.
  const std::string menu_row = "FROM cloud_master_sync_state WHERE node_device_id = '" + node_ + "' AND stream_name = 'menu'";
  EXPECT_EQ(tests::QueryInt(db, "SELECT last_cloud_version " + menu_row), 2);
  EXPECT_EQ(tests::QueryText(db, "SELECT status " + menu_row), "applied");
  EXPECT_EQ(tests::QueryText(db, "SELECT checkpoint_token " + menu_row), "rest-demo:menu:2");

  corvane_->Signal(SIGTERM);
  // The screen's stream is still open here, so a clean exit also shows that an open stream does
  // not hold up the shutdown.
  EXPECT_EQ(corvane_->Wait(30s).value_or(-1), 0);
  EXPECT_EQ(corvane_->Stdout().find(kExchangeNodeToken), std::string::npos) << "the token is never logged";
}

// A package of a stream the node does not know: refused every time.
std::string UnknownStreamPackage(const std::string& node, const std::string& stream) {
  return Json{{"stream_name", stream},
              {"node_device_id", node},
              {"restaurant_id", "rest-demo"},
              {"sync_mode", "incremental"},
              {"cloud_version", 1},
              {"checkpoint_token", stream + ":1"},
              {"payload_json", Json::object()}}
      .dump();
}

// A cloud that keeps resending two packages the node refuses, and then a
// restart that lost the key file beside the database: the node goes on
// delivering its outbox and asks the cloud a bounded number of times.
TEST_F(CorvaneExchangeTest, RefusedPackagesAndALostKeyFileNeitherSpinNorStopTheOutbox) {
  ASSERT_NO_FATAL_FAILURE(StartProvisioned());
  ASSERT_TRUE(FirstExchange()) << corvane_->Stdout();
  cloud_.OfferPackagesAlways({UnknownStreamPackage(node_, "stream_a"), UnknownStreamPackage(node_, "stream_b")});
  const std::string db = dir_.Join("data/corvane.db");
  // Returns the outcome instead of failing, so the ASSERT stands in the test body and really ends
  // the test.
  auto settle = [&] {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (Settled(Outbox(db))) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  auto count = [&](std::string_view path) {
    size_t n = 0;
    for (const auto& request : cloud_.Requests()) n += request.path == path;
    return n;
  };
  // At most one request per 50 ms poll interval (the pull interval is
  // longer), and a few for the iterations that begin with events.
  auto bounded = [](size_t requests, std::chrono::steady_clock::duration window) {
    // The division drops fractions: a window of 2.03 s holds 40 whole poll intervals, so up to 50
    // requests pass.
    return requests <= static_cast<size_t>(window / 50ms) + 10;
  };

  // Counted before the clock is read, so an exchange that falls between these two lines is charged
  // to the window, not lost.
  const size_t exchanges_before = count("/api/v1/sync/exchange");
  const auto window_start = std::chrono::steady_clock::now();
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(20s);
  ASSERT_TRUE(tests::OpenTill(client, node_));
  ASSERT_TRUE(settle()) << corvane_->Stdout();
  // Settling may take only moments. Waiting out the full 2 s gives a node that spins the time to
  // exceed the bound.
  std::this_thread::sleep_until(window_start + 2s);
  const size_t exchanges = count("/api/v1/sync/exchange") - exchanges_before;
  EXPECT_TRUE(bounded(exchanges, std::chrono::steady_clock::now() - window_start)) << exchanges << " exchanges";
  // A node that had stopped asking would pass the upper bound, so at least one exchange is
  // required too.
  EXPECT_GT(exchanges, 0u);
  const std::string failed_row = "SELECT status FROM cloud_master_sync_state WHERE stream_name = 'stream_a'";
  EXPECT_EQ(tests::QueryText(db, failed_row), "failed") << "the refused package is quarantined";
  const size_t delivered = cloud_.AcceptedEventIDs().size();
  EXPECT_GT(delivered, 0u);

  // The key file is lost: the stored token no longer opens.
  corvane_->Signal(SIGTERM);
  ASSERT_EQ(corvane_->Wait(30s).value_or(-1), 0);
  // Done only after the process has ended. remove returns false when there was no file, so the
  // ASSERT also proves that the key really lay at this path.
  ASSERT_TRUE(std::filesystem::remove(dir_.Join("data/secrets/credentials.key")));
  ASSERT_TRUE(tests::StartAndWait(corvane_, Env(), dir_.path().string(), port_)) << corvane_->Stdout();

  // Every request counts here, not only exchanges, because without its token the node delivers on
  // another path. The fake cloud lives in the test process and keeps its list across the restart.
  const size_t requests_before = cloud_.Requests().size();
  const auto restart_window = std::chrono::steady_clock::now();
  // Creates a fresh event after the restart; without one, the count of accepted events below would
  // have no reason to grow.
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":")" + node_ + R"(","client_device_id":"till-2","pin":"1234"})",
                           "application/json");
  ASSERT_TRUE(login && login->status == 201) << (login ? login->body : "no answer");
  ASSERT_TRUE(settle()) << corvane_->Stdout();
  EXPECT_GT(cloud_.AcceptedEventIDs().size(), delivered) << "the outbox still leaves, on the path that needs no token";
  for (const auto& row : Outbox(db)) {
    if (row.status != "suspended") continue;
    // Suspended rows are tolerated only for this reason; any other error means that losing the key
    // harmed the delivery.
    EXPECT_TRUE(row.last_error.starts_with("sync direction blocked")) << row.last_error;
  }

  auto status = client.Get("/api/v1/system/provisioning-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200) << status->body;
  // The pairing outlives the lost key: the status stays paired and only last_error tells of the
  // token.
  EXPECT_EQ(tests::Body(status).value("status", ""), "paired");
  EXPECT_NE(tests::Body(status).value("last_error", "").find("cannot be opened"), std::string::npos) << status->body;

  std::this_thread::sleep_until(restart_window + 2s);
  const size_t requests = cloud_.Requests().size() - requests_before;
  EXPECT_TRUE(bounded(requests, std::chrono::steady_clock::now() - restart_window)) << requests << " requests";
  // The sender polls many times in these 2 s, yet the message must appear exactly once, not once
  // per poll.
  EXPECT_EQ(tests::Logs(*corvane_, "edge provisioning credentials token cannot be opened; treated as absent until "
                                   "the node registers again")
                .size(),
            1u);
  corvane_->Signal(SIGTERM);
  EXPECT_EQ(corvane_->Wait(30s).value_or(-1), 0);
  EXPECT_EQ(corvane_->Stdout().find(kExchangeNodeToken), std::string::npos) << "the token is never logged";
}

}  // namespace
