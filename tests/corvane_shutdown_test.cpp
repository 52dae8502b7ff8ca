// SIGTERM in the middle of the lunch rush: eight tills sell at the counter
// while the print worker prints to a loopback printer and the sync sender
// sends to a fake cloud. corvane must stop cleanly (exit 0, its loops
// stopped before the database closed), and every sale it acknowledged must
// be in a database that passes its integrity check.
#include <httplib.h>
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/receipt/printerio/fake_printer.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"
#include "tests/cafe.h"

namespace {

using namespace std::chrono_literals;
using ::tarvos::platform::receipt::printerio::testing::FakePrinter;
using ::tarvos::pos::infra::cloudsync::testing::FakeCloud;

// What the server answered 201 for.
struct Acknowledged {
  std::mutex mu;
  std::vector<std::string> orders, lines, payments;
};

// One till: a direct sale of an espresso, paid at the counter, again and
// again until stop is set or the server stops answering.
void SellUntilStopped(int port, const httplib::Headers& headers, const std::atomic<bool>& stop, Acknowledged& acked) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1s);
  client.set_read_timeout(15s);
  auto created = [&](const httplib::Result& answer) -> std::string {
    if (!answer || answer->status != 201) return "";
    return tests::Body(answer).value("id", "");
  };
  while (!stop.load()) {
    std::string order = created(client.Post("/api/v1/orders", headers, "{}", "application/json"));
    if (order.empty()) return;
    {
      std::lock_guard lock(acked.mu);
      acked.orders.push_back(order);
    }
    std::string line = created(client.Post("/api/v1/orders/" + order + "/lines", headers,
                                           R"({"menu_item_id":"menu-espresso","quantity":1})", "application/json"));
    if (line.empty()) return;
    {
      std::lock_guard lock(acked.mu);
      acked.lines.push_back(line);
    }
    std::string payment =
        created(client.Post("/api/v1/orders/" + order + "/counter-payment", headers,
                            R"({"method":"cash","amount":250,"currency":"EUR"})", "application/json"));
    if (payment.empty()) return;
    std::lock_guard lock(acked.mu);
    acked.payments.push_back(payment);
  }
}

TEST(CorvaneShutdownTest, SigtermUnderLoadExitsCleanlyAndKeepsEveryAcknowledgedSale) {
  FakePrinter printer;
  FakeCloud cloud;
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  auto env = tests::CafeEnv(port);
  env["POS_PRINT_WORKER_ENABLED"] = "true";
  env["POS_PRINT_WORKER_POLL_INTERVAL"] = "20ms";
  env["POS_CLOUD_SYNC_URL"] = cloud.BaseURL();
  env["POS_SYNC_SENDER_POLL_INTERVAL"] = "50ms";
  env["POS_PROVISIONING_POLL_INTERVAL"] = "100ms";
  std::optional<tests::Process> corvane;
  ASSERT_TRUE(tests::StartAndWait(corvane, env, dir.path().string(), port)) << corvane->Stdout();
  httplib::Client setup("127.0.0.1", port);
  setup.set_read_timeout(20s);
  auto mira = tests::OpenCafeDay(setup, printer.port());
  ASSERT_TRUE(mira);

  Acknowledged acked;
  std::atomic<bool> stop{false};
  std::vector<std::thread> tills;
  for (int t = 0; t < 8; ++t) tills.emplace_back([&] { SellUntilStopped(port, *mira, stop, acked); });
  // The rush is on: sales are paid, printed and sent while the signal comes.
  ASSERT_TRUE(tests::WaitFor([&] {
    std::lock_guard lock(acked.mu);
    return acked.payments.size() >= 16;
  }));
  ASSERT_TRUE(printer.WaitForJobs(1));
  ASSERT_TRUE(cloud.WaitForRequests(1, 20s));
  corvane->Signal(SIGTERM);
  // A shutdown that outran its 10 s for the requests would exit 1.
  auto code = corvane->Wait(30s);
  stop = true;
  for (auto& t : tills) t.join();
  ASSERT_TRUE(code.has_value()) << corvane->Stdout();
  EXPECT_EQ(*code, 0) << corvane->Stdout();
  const std::string out = corvane->Stdout();
  EXPECT_EQ(out.find("corvane backend stopped"), std::string::npos) << out;
  EXPECT_NE(out.find("\"msg\":\"print worker stopped\""), std::string::npos);

  const std::string db = dir.Join("data/corvane.db");
  EXPECT_EQ(tests::QueryText(db, "PRAGMA integrity_check"), "ok");
  struct Kept {
    const char* table;
    const std::vector<std::string>* ids;
  } kept[] = {{"orders", &acked.orders}, {"order_lines", &acked.lines}, {"payments", &acked.payments}};
  for (const auto& k : kept) {
    for (const auto& id : *k.ids) {
      EXPECT_EQ(tests::QueryInt(db, std::string("SELECT count(*) FROM ") + k.table + " WHERE id = '" + id + "'"), 1)
          << k.table << " " << id;
    }
  }
  // Every paid sale has its check, and the two event logs pair up one to one.
  EXPECT_GE(tests::QueryInt(db, "SELECT count(*) FROM checks"), static_cast<int64_t>(acked.payments.size()));
  const int64_t outbox = tests::QueryInt(db, "SELECT count(*) FROM pos_sync_outbox");
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(*) FROM local_event_log"), outbox);
  // The sender gave its leases back and the worker its claims.
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(*) FROM pos_sync_outbox WHERE status = 'processing'"), 0);
  EXPECT_EQ(tests::QueryInt(db, "SELECT count(*) FROM print_job_targets WHERE status = 'processing'"), 0);
}

}  // namespace
