// Power cuts under load: terminals keep recording drawer events and logging
// in while the built corvane is killed with SIGKILL and started again. Every
// command the server acknowledged must be in the database afterwards, the
// database must pass its integrity check, and every outbox row must have its
// local event and the other way round. CORVANE_CRASH_KILLS sets the number
// of kills (3 by default; bench/crash_soak.sh runs a long soak).
#include <httplib.h>
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"

namespace {

using namespace std::chrono_literals;

int Kills() {
  const char* text = std::getenv("CORVANE_CRASH_KILLS");
  int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

TEST(CorvaneCrashTest, AcknowledgedCommandsSurviveKillNine) {
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  const auto env = tests::CafeEnv(port);
  const std::string db_path = dir.Join("data/corvane.db");
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  httplib::Client setup("127.0.0.1", port);
  setup.set_read_timeout(10s);
  auto mira = tests::OpenCafeDay(setup);
  ASSERT_TRUE(mira);

  std::mutex mu;
  std::vector<std::string> acked_events;    // command ids answered 201
  std::vector<std::string> acked_sessions;  // session ids answered 201
  int sequence = 0;
  const int kills = Kills();
  for (int round = 0; round < kills; ++round) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> terminals;
    for (int t = 0; t < 3; ++t) {
      terminals.emplace_back([&, t] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(1s);
        client.set_read_timeout(5s);
        while (!stop.load()) {
          if (t == 2) {
            // A waiter logs in on a terminal of its own.
            auto login = client.Post("/api/v1/auth/pin-login",
                                     R"({"node_device_id":"edge-demo-01","client_device_id":"tab-)" +
                                         std::to_string(round) + R"(","pin":"2580"})",
                                     "application/json");
            if (login && login->status == 201) {
              std::lock_guard lock(mu);
              acked_sessions.push_back(nlohmann::json::parse(login->body)["session"].value("id", ""));
            }
            continue;
          }
          std::string command_id;
          {
            std::lock_guard lock(mu);
            command_id = "crash-" + std::to_string(++sequence);
          }
          auto event = client.Post("/api/v1/cash-drawer-events", *mira,
                                   R"({"command_id":")" + command_id +
                                       R"(","created_by_employee_id":"emp-mira","event_type":"cash_in","amount":1})",
                                   "application/json");
          if (event && event->status == 201) {
            std::lock_guard lock(mu);
            acked_events.push_back(command_id);
          }
        }
      });
    }
    std::this_thread::sleep_for(700ms);
    corvane->Signal(SIGKILL);
    ASSERT_TRUE(corvane->Wait(10s).has_value());
    stop = true;
    for (auto& t : terminals) t.join();
    ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  }
  corvane->Signal(SIGTERM);
  EXPECT_EQ(corvane->Wait(30s).value_or(-1), 0) << corvane->Stdout();

  ASSERT_GT(acked_events.size(), 0u);
  ASSERT_GT(acked_sessions.size(), 0u);
  EXPECT_EQ(tests::QueryText(db_path, "PRAGMA integrity_check"), "ok");
  for (const auto& id : acked_events) {
    EXPECT_EQ(tests::QueryInt(db_path, "SELECT count(*) FROM pos_sync_outbox WHERE command_id = '" + id +
                                           "' AND command_type = 'CashDrawerEventRecorded'"),
              1)
        << id;
  }
  for (const auto& id : acked_sessions) {
    EXPECT_EQ(tests::QueryInt(db_path, "SELECT count(*) FROM auth_sessions WHERE id = '" + id + "'"), 1) << id;
  }
  // Exactly the events of the acknowledged commands, or more (answers lost
  // to the kill), never fewer; and the two logs pair up one to one.
  EXPECT_GE(tests::QueryInt(db_path, "SELECT count(*) FROM cash_drawer_events"),
            static_cast<int64_t>(acked_events.size()));
  const int64_t outbox = tests::QueryInt(db_path, "SELECT count(*) FROM pos_sync_outbox");
  EXPECT_EQ(tests::QueryInt(db_path, "SELECT count(*) FROM local_event_log"), outbox);
  EXPECT_EQ(tests::QueryInt(db_path, "SELECT count(*) FROM pos_sync_outbox o JOIN local_event_log l "
                                     "ON l.event_id = json_extract(o.payload_json, '$.event_id') "
                                     "AND l.payload_json = o.payload_json"),
            outbox);
  EXPECT_EQ(tests::QueryInt(db_path, "SELECT count(*) FROM cash_drawer_events d WHERE NOT EXISTS (SELECT 1 FROM "
                                     "pos_sync_outbox o WHERE o.aggregate_id = d.id)"),
            0);
}

}  // namespace
