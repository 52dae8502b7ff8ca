/*
 * Runs a worker against a scripted cloud and checks what each answer does to the stored outbox
 * rows. A test writes rows, scripts answers, calls RunOnce, then reads the rows back for status,
 * last error, attempts, lease and retry time. Time moves only when a test moves the fixture's
 * clock, so retry waits and lease ages are exact. The single-send and batch paths are both
 * covered, along with the queue rules around them: blocked rows, retry waits and claims left
 * behind by another worker.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/syncsender/testing/sender_fixture.h"

namespace tarvos::pos::app::syncsender {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeCloud;
using testing::SenderFixture;
using testing::SingleCloud;

// The event id sits inside the payload and is not the row id. A payload without it makes get
// throw, so the test fails instead of comparing an empty id.
std::string EventID(const sync::OutboxMessage& row) {
  return nlohmann::json::parse(row.payload_json)["event_id"].get<std::string>();
}

// The sender handed to NewWorker picks the path: cloud_ itself takes batches, single_ takes one
// row per call. Scripts and counters stay on cloud_ in both cases. cloud_ must be declared first,
// since single_ is built from it.
class DeliveryTest : public SenderFixture {
 protected:
  FakeCloud cloud_;
  SingleCloud single_{cloud_};
};

// Writes one row that may leave and two that the direction rules block, by row direction and by
// origin.
TEST_F(DeliveryTest, RowsThatMayNotLeaveAreSuspendedAndNeverSent) {
  std::string sale = Write("OrderCreated");
  std::string paired = Write("EdgeNodePaired");
  std::string cloud_made = Write("OrderCreated", "cloud_sync");
  auto worker = NewWorker(single_, FastConfig());
  ASSERT_TRUE(worker->RunOnce(ctx_));

  EXPECT_EQ(Row(sale).status, "sent");
  EXPECT_EQ(Row(paired).status, "suspended");
  EXPECT_EQ(Row(paired).last_error, R"(sync direction blocked: outbox row direction is "local_only")");
  EXPECT_EQ(Row(cloud_made).status, "suspended");
  EXPECT_EQ(Row(cloud_made).last_error, R"(sync direction blocked: origin "cloud_sync" is not Edge runtime origin)");
  // One call for three rows: the blocked ones are suspended without reaching the sender, and the
  // iteration still succeeds.
  EXPECT_EQ(cloud_.Calls(), 1);
  EXPECT_EQ(cloud_.Received(), (std::map<std::string, int>{{EventID(Row(sale)), 1}}));
}

// A batch the cloud accepted costs one transaction for its marks, not one
// per event; a refused row of it is still handled on its own.
TEST_F(DeliveryTest, TheAcceptedRowsOfABatchAreMarkedTogether) {
  FakeCloud batch_cloud(true);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(Write("OrderLineAdded"));
  auto worker = NewWorker(batch_cloud, FastConfig());
  ASSERT_TRUE(worker->RunOnce(ctx_));
  for (const auto& id : ids) EXPECT_EQ(Row(id).status, "sent") << id;
  // The first count is of marking calls, the second of rows marked: six rows in one call.
  EXPECT_EQ(port_->SentBatches(), 1);
  EXPECT_EQ(port_->SentMarks().size(), ids.size());
}

// Takes one row through each kind of answer to a single send. The % in an expected error stands
// for the row's own event id, which does not exist until the row is written.
TEST_F(DeliveryTest, TheCloudsAnswerMovesTheRow) {
  struct Case {
    std::string name;
    Answer answer;
    std::string status, error;
    int attempts;
  } cases[] = {
      {"valid ack", {}, "sent", "", 0},
      {"status not accepted", {.body = R"({"status":"Accepted"})"}, "suspended",
       R"(cloud ack status "Accepted" is not accepted)", 0},
      {"event id mismatch", {.body = R"({"status":"accepted","event_id":"someone-else"})"}, "suspended",
       "cloud ack event_id \"someone-else\" does not match outbox event_id \"%\"", 0},
      {"conflict", {.status = 409, .body = " already stored: ev \n"}, "suspended",
       "cloud receiver returned HTTP 409: already stored: ev", 0},
      // Last: a row waiting for its retry holds the rows behind it.
      {"server error", {.status = 503, .body = "maintenance"}, "pending", "cloud receiver returned HTTP 503: maintenance",
       1},
  };
  // One worker and one queue serve all cases. This works because a sent or suspended row does not
  // block the next case's row.
  auto worker = NewWorker(single_, FastConfig());
  for (const auto& c : cases) {
    std::string id = Write("PaymentCaptured");
    cloud_.Script({c.answer});
    Status st = worker->RunOnce(ctx_);
    // Only the retryable case makes RunOnce fail; a refusal is a finished outcome for its row.
    EXPECT_EQ(static_cast<bool>(st), c.status != "pending") << c.name;
    sync::OutboxMessage row = Row(id);
    std::string want = c.error;
    if (auto at = want.find('%'); at != std::string::npos) want.replace(at, 1, EventID(row));
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.last_error.value_or(""), want) << c.name;
    EXPECT_EQ(row.attempts, c.attempts) << c.name;
    EXPECT_FALSE(row.locked_by) << c.name;
    if (c.status == "pending") {
      EXPECT_EQ(row.next_retry_at, clock_->Now() + 60s) << c.name;
    }
  }
}

// Three rows, of which the second fails in transport: the first stays sent, the third goes back
// with no attempt, lease or retry time.
TEST_F(DeliveryTest, SingleSendsStopAtTheFirstRetryableFailure) {
  std::string first = Write("OrderCreated"), second = Write("OrderLineAdded"), third = Write("OrderClosed");
  // The empty first answer is a valid ack; the second breaks the connection for the second row.
  cloud_.Script({{}, {.transport_error = "connection refused"}});
  auto worker = NewWorker(single_, FastConfig());
  Status st = worker->RunOnce(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "retryable send failure for outbox " + second + ": connection refused");

  EXPECT_EQ(Row(first).status, "sent");
  EXPECT_EQ(Row(second).status, "pending");
  EXPECT_EQ(Row(second).attempts, 1);
  EXPECT_EQ(Row(second).next_retry_at, clock_->Now() + 60s);
  EXPECT_EQ(Row(third).status, "pending");
  EXPECT_EQ(Row(third).attempts, 0);
  EXPECT_FALSE(Row(third).locked_by);
  EXPECT_FALSE(Row(third).next_retry_at);
  EXPECT_EQ(cloud_.Calls(), 2);

  // Before the retry time nothing behind the waiting row leaves.
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(cloud_.Calls(), 2);
  // Reaching the retry time exactly is enough: the second row goes out, and the third follows in
  // the same iteration.
  clock_->Advance(60s);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(Row(second).status, "sent");
  EXPECT_EQ(Row(third).status, "sent");
}

// One batch gives three different outcomes: accepted, not mentioned, and accepted then rejected.
TEST_F(DeliveryTest, BatchResultsMarkEachRowAndTheLaterResultWins) {
  std::vector<std::string> ids = {Write("OrderCreated"), Write("OrderLineAdded"), Write("OrderClosed")};
  // Items name rows by their index in the batch. All carry the same error text, which ends up on
  // the row only when the item is rejected.
  auto ack = [&](int index, std::string status) {
    return nlohmann::json{{"index", index},
                          {"status", status},
                          {"error", "duplicate in cloud"},
                          {"ack", {{"status", "accepted"}, {"event_id", EventID(Row(ids[index]))}}}};
  };
  // Row 1 is not named; row 2 is accepted, then rejected.
  nlohmann::json body{{"items", {ack(0, "accepted"), ack(2, "accepted"), ack(2, "rejected")}}};
  cloud_.Script({{.body = body.dump()}});
  auto worker = NewWorker(cloud_, FastConfig());
  Status st = worker->RunOnce(ctx_);
  ASSERT_FALSE(st);
  // The failure comes from the unnamed row 1; the rejected row 2 would not cause it.
  EXPECT_EQ(st.error().Text(), "batch send returned retryable item failures");
  EXPECT_EQ(cloud_.Calls(), 1) << "one request for the whole batch";
  EXPECT_EQ(Row(ids[0]).status, "sent");
  EXPECT_EQ(Row(ids[1]).status, "pending");
  EXPECT_EQ(Row(ids[1]).attempts, 1);
  EXPECT_EQ(Row(ids[1]).last_error, "cloud batch ack did not include outbox item result");
  EXPECT_EQ(Row(ids[2]).status, "suspended");
  EXPECT_EQ(Row(ids[2]).last_error, "duplicate in cloud");
}

// Contrasts two failed HTTP answers to a whole batch: 409 is final for every row and the iteration
// succeeds, 502 keeps every row for a retry and the iteration fails.
TEST_F(DeliveryTest, ARefusedBatchSuspendsEveryRowAndAFailedOneRetriesEveryRow) {
  std::vector<std::string> refused = {Write("OrderCreated"), Write("OrderClosed")};
  cloud_.Script({{.status = 409, .body = "batch seen before"}});
  auto worker = NewWorker(cloud_, FastConfig());
  ASSERT_TRUE(worker->RunOnce(ctx_));
  for (const auto& id : refused) {
    EXPECT_EQ(Row(id).status, "suspended");
    EXPECT_EQ(Row(id).last_error, "cloud receiver returned HTTP 409: batch seen before");
  }

  // The rows suspended above do not hold the queue, so these two leave on the next iteration.
  std::vector<std::string> failed = {Write("OrderCreated"), Write("OrderClosed")};
  cloud_.Script({{.status = 502, .body = "bad gateway"}});
  Status st = worker->RunOnce(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "batch send failure: cloud receiver returned HTTP 502: bad gateway");
  for (const auto& id : failed) {
    EXPECT_EQ(Row(id).status, "pending");
    EXPECT_EQ(Row(id).attempts, 1);
    EXPECT_EQ(Row(id).last_error, "cloud receiver returned HTTP 502: bad gateway");
  }
}

// Fails the same row 21 times, moving the clock to each retry time in turn, and collects the
// waits.
TEST_F(DeliveryTest, ARowThatKeepsFailingWaitsLongerAndIsSuspendedAtItsTwentyFirstFailure) {
  std::string id = Write("OrderCreated");
  std::vector<Answer> failures(21, Answer{.status = 500, .body = "boom"});
  cloud_.Script(failures);
  auto worker = NewWorker(single_, FastConfig());
  std::vector<int64_t> waits;
  for (int attempt = 1; attempt <= 21; ++attempt) {
    ASSERT_FALSE(worker->RunOnce(ctx_)) << attempt;
    sync::OutboxMessage row = Row(id);
    // A row without a retry time has been suspended, which ends the loop. That must happen at
    // failure 21, because exactly 20 waits are expected.
    if (!row.next_retry_at) break;
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*row.next_retry_at - clock_->Now()).count());
    clock_->Set(*row.next_retry_at);
  }
  std::vector<int64_t> want = {60, 120, 240, 480, 960};
  // The wait doubles from 60 to 960 seconds, then stays at 1800: five listed values and fifteen
  // filled in make 20.
  want.resize(20, 1800);
  EXPECT_EQ(waits, want);
  sync::OutboxMessage row = Row(id);
  EXPECT_EQ(row.status, "suspended");
  EXPECT_FALSE(row.next_retry_at);
  EXPECT_EQ(cloud_.Calls(), 21);
  EXPECT_EQ(cloud_.Received().size(), 1u) << "every attempt carried the same event id";
}

// Claims by a worker that never finishes hold the queue until their lease is old enough, then the
// rows are sent as if new.
TEST_F(DeliveryTest, StaleClaimsOfAWorkerThatDiedAreReclaimedAndSentUnderTheirEventIDs) {
  std::vector<std::string> ids = {Write("OrderCreated"), Write("PaymentCaptured")};
  // A previous process claimed them and never finished.
  auto claimed = outbox_->ClaimPendingOutbox(ctx_, 10, "sender-dead");
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 2u);
  std::string later = Write("OrderClosed");

  auto worker = NewWorker(single_, FastConfig());
  // At four minutes the claims still count, and even the unclaimed row written after them has to
  // wait.
  clock_->Advance(4min);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(cloud_.Calls(), 0) << "a young lease holds the queue";
  EXPECT_EQ(Row(later).status, "pending");

  // The claims are now 5 minutes and 1 second old, so the same worker may take them over and the
  // later row follows.
  clock_->Advance(1min + 1s);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  for (const auto& id : ids) EXPECT_EQ(Row(id).status, "sent");
  EXPECT_EQ(Row(later).status, "sent");
  for (const auto& [row_id, event_id] : cloud_.EventOfRow()) EXPECT_EQ(event_id, EventID(Row(row_id)));
}

}  // namespace
}  // namespace tarvos::pos::app::syncsender
