#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tarvos/internal/pos/app/syncsender/testing/sender_fixture.h"

namespace tarvos::pos::app::syncsender {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeCloud;
using testing::SenderFixture;

class ReliabilityTest : public SenderFixture {};

// Sales are written while the cloud fails, stalls after taking the events and
// acknowledges everything twice, and the process restarts with claims in
// flight. In the end every event is sent once and the cloud holds each event
// id; a resend always carries the row's own event id.
TEST_F(ReliabilityTest, EveryEventReachesTheCloudUnderItsOwnIDThroughOutages) {
  FakeCloud cloud;
  std::vector<Answer> script;
  for (int i = 0; i < 12; ++i) {
    script.push_back({.status = 503, .body = "maintenance"});
    script.push_back({});
    script.push_back({.stall = true});
    script.push_back({.transport_error = "connection reset by peer"});
    script.push_back({});
  }
  cloud.Script(script);

  const char* sales[] = {"OrderCreated", "OrderLineAdded", "PaymentCaptured", "CheckClosed", "OrderClosed"};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      Write(i % 10 == 9 ? "EdgeNodePaired" : sales[i % 5]);
      if (i % 7 == 0) std::this_thread::sleep_for(1ms);
    }
    writing = false;
  });

  Config c = FastConfig();
  c.worker_id = "pos-sync-sender-main";
  c.batch_size = 7;
  auto worker = NewWorker(cloud, c);
  auto settled = [&] {
    for (const auto& row : Rows()) {
      if (row.status != "sent" && row.status != "suspended") return false;
    }
    return true;
  };
  // Rounds are counted once the writer is done: on a busy machine it may
  // still be writing after many rounds, and those prove nothing either way.
  int rounds = 0;
  for (int total = 0; rounds < 300 && (writing || !settled()); ++total) {
    if (!writing) ++rounds;
    if (total == 6) {
      // A restart with a claim in flight: the old process's lease is
      // reclaimed once it is stale, under the same worker id.
      ASSERT_TRUE(outbox_->ClaimPendingOutbox(ctx_, 3, c.worker_id));
      worker = NewWorker(cloud, c);
    }
    (void)worker->RunOnce(ctx_);  // failed rounds are the point here
    clock_->Advance(31min);  // past every retry time and lease age
  }
  writer.join();
  ASSERT_TRUE(settled()) << "after " << rounds << " rounds";

  std::set<std::string> event_ids;
  auto marks = port_->SentMarks();
  auto event_of_row = cloud.EventOfRow();
  for (const auto& row : Rows()) {
    std::string event_id = nlohmann::json::parse(row.payload_json)["event_id"];
    if (row.command_type == "EdgeNodePaired") {
      EXPECT_EQ(row.status, "suspended");
      EXPECT_FALSE(cloud.Received().contains(event_id));
      continue;
    }
    EXPECT_EQ(row.status, "sent") << row.id;
    EXPECT_EQ(marks[row.id], 1) << row.id;
    EXPECT_EQ(event_of_row[row.id], event_id) << "a resend under another event id";
    event_ids.insert(event_id);
  }
  EXPECT_EQ(event_ids.size(), 54u);
  std::set<std::string> held;
  int resent = 0;
  for (const auto& [event_id, times] : cloud.Received()) {
    held.insert(event_id);
    resent += times > 1;
  }
  EXPECT_EQ(held, event_ids);
  EXPECT_GT(resent, 0) << "stalled answers make the cloud see some events again";
}

}  // namespace
}  // namespace tarvos::pos::app::syncsender
