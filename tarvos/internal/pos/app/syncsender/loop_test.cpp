/*
 * Drives the worker's loop and its exchange path with a fake exchange state and a fake cloud whose
 * answers are functions of the request. Some tests call RunOnce and look at one iteration; others
 * call Run with a wait that is recorded instead of slept, so the number of requests between waits
 * shows whether the loop pauses or goes on at once. The recording wait also moves the clocks and
 * cancels the run after a set number of waits. Together they check when a pull becomes due, that
 * it cannot keep the loop spinning, and what a stop leaves in the rows.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/syncsender/testing/sender_fixture.h"

namespace tarvos::pos::app::syncsender {
namespace {

using namespace std::chrono_literals;
using testing::SenderFixture;

// The exchange state of a provisioned node; the test changes it between calls.
class FakeState final : public ExchangeStateService {
 public:
  // Records the packages before deciding the result, so applied counts what was offered, even when
  // the apply fails or refuses everything. Refusing all is a success with count 0, which differs
  // from an error.
  Result<int64_t> ApplySyncExchangeCloudPackages(const Context&,
                                                 const std::vector<sync::CloudPackage>& packages) override {
    applied.insert(applied.end(), packages.begin(), packages.end());
    if (apply_error) return ::platform::Fail(*apply_error);
    return refuse_all ? 0 : static_cast<int64_t>(packages.size());
  }
  // The counter goes up before the hook runs, so on_read sees the current read included. The hook
  // also runs when the read is about to fail.
  Result<sync::SyncExchangeState> GetSyncExchangeState(const Context&) override {
    ++reads;
    if (on_read) on_read();
    if (read_error) return ::platform::Fail(*read_error);
    return state;
  }
  Status RefreshSyncExchangeState(const Context&) override { return {}; }

  sync::SyncExchangeState state{.node_device_id = "node-1", .restaurant_id = "r1", .auth_token = "tok", .streams = {}};
  std::optional<std::string> read_error;
  std::optional<std::string> apply_error;
  bool refuse_all = false;  // every package quarantined or skipped
  std::vector<sync::CloudPackage> applied;
  int reads = 0;
  std::function<void()> on_read;
};

// A cloud that offers the exchange; each answer comes from the test's function.
class ExchangeCloud final : public Sender, public ExchangeSender {
 public:
  // Fails on purpose: a worker that used single sends in place of the exchange would make the test
  // fail.
  Status Send(const Context&, const sync::OutboxMessage&) override { return ::platform::Fail("not used"); }
  // Stores the request before asking for the answer, so inside answer a requests.size() of 1 means
  // the first exchange. answer must be set before the worker runs, since calling an empty
  // std::function throws.
  Result<SyncExchangeResponse> Exchange(const Context&, const sync::SyncExchangeRequest& request) override {
    requests.push_back(request);
    return answer(request);
  }
  std::function<Result<SyncExchangeResponse>(const sync::SyncExchangeRequest&)> answer;
  std::vector<sync::SyncExchangeRequest> requests;
};

std::vector<sync::CloudPackage> Packages(int n) {
  std::vector<sync::CloudPackage> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)].stream_name = "menu";
  return out;
}

// Accepts every event sent and adds the wanted number of packages. The spaces around the version
// are there for the worker to trim.
SyncExchangeResponse AcceptAll(const sync::SyncExchangeRequest& request, int packages) {
  SyncExchangeResponse r;
  for (const auto& e : request.edge_events) r.edge_acks.push_back({e.client_item_id, "accepted", ""});
  r.cloud_packages = Packages(packages);
  r.cloud_app_version = " 2.4.0 ";
  return r;
}

class LoopTest : public SenderFixture {
 protected:
  // A loop whose waits are recorded; the n-th wait ends the run.
  void RunUntilWaits(Worker& worker, size_t n) {
    // The cancel function is kept in the fixture because the recording wait, made earlier by
    // RecordingSeams, has to end this run.
    auto [ctx, cancel] = Context::WithCancel(ctx_);
    cancel_ = cancel;
    wait_limit_ = n;
    worker.Run(ctx);
  }
  // Each wait passes its time on both clocks.
  Seams RecordingSeams() {
    return Seams{.clock = clock_, .wait = [this](const Context&, Duration d) {
                   // Records the wait, lets its time pass, then cancels once the limit is reached
                   // and returns false. With a limit of 3 the first two waits return true and the
                   // loop goes on.
                   waits_.push_back(d);
                   Elapse(d);
                   if (waits_.size() >= wait_limit_) cancel_();
                   return waits_.size() < wait_limit_;
                 }};
  }
  Config LoopConfig() {
    Config c = FastConfig();
    c.poll_interval = 2s;
    // Two packages in one answer already count as a burst; the tests below send 0 or 1 when they
    // want none.
    c.cloud_package_burst_threshold = 2;
    return c;
  }

  FakeState state_;
  ExchangeCloud cloud_;
  std::vector<Duration> waits_;
  size_t wait_limit_ = 1;
  ::platform::CancelFunc cancel_;
};

// Follows one full exchange: what the request carries, the rows marked sent, the packages applied,
// the trimmed version reported and the pull requested.
TEST_F(LoopTest, ABurstIsAppliedAndMakesAPullDue) {
  std::vector<std::string> ids = {Write("OrderCreated"), Write("CheckClosed")};
  std::string seen_version;
  Config c = LoopConfig();
  c.app_version = "0.1.26";
  c.on_cloud_app_version = [&](const std::string& v) { seen_version = v; };
  cloud_.answer = [](const sync::SyncExchangeRequest& r) { return AcceptAll(r, 3); };
  auto worker = NewWorker(cloud_, c, &state_);
  ASSERT_TRUE(worker->RunOnce(ctx_));

  ASSERT_EQ(cloud_.requests.size(), 1u);
  const auto& request = cloud_.requests[0];
  EXPECT_EQ(request.protocol_version, "sync_exchange.v1");
  EXPECT_EQ(request.auth_token, "tok");
  EXPECT_EQ(request.edge_app_version, "0.1.26");
  ASSERT_EQ(request.edge_events.size(), 2u);
  EXPECT_EQ(request.edge_events[0].client_item_id, ids[0]);
  EXPECT_EQ(request.edge_events[0].payload.text, Row(ids[0]).payload_json);
  for (const auto& id : ids) EXPECT_EQ(Row(id).status, "sent");
  EXPECT_EQ(state_.applied.size(), 3u);
  // Three packages reach the threshold of 2 and all were applied, so the flag is set.
  EXPECT_TRUE(worker->ForceCloudPull());
  EXPECT_EQ(seen_version, "2.4.0");
}

// The cloud accepts the row, but the package that came with it cannot be applied, so the row stays
// pending with the apply error.
TEST_F(LoopTest, AFailedApplyRetriesEvenTheAcceptedRows) {
  std::string id = Write("OrderCreated");
  state_.apply_error = "menu package refused";
  cloud_.answer = [](const sync::SyncExchangeRequest& r) { return AcceptAll(r, 1); };
  auto worker = NewWorker(cloud_, LoopConfig(), &state_);
  Status st = worker->RunOnce(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "apply exchange cloud packages: menu package refused");
  EXPECT_EQ(Row(id).status, "pending");
  EXPECT_EQ(Row(id).last_error, "menu package refused");
}

// With no rows to send, each request is a pure pull. The four calls give three requests: at the
// start, after the burst, none on the third call, and one after 30 seconds.
TEST_F(LoopTest, NothingClaimedPullsOnlyAtStartAfterABurstAndEveryPullInterval) {
  int packages = 2;
  cloud_.answer = [&](const sync::SyncExchangeRequest& r) { return AcceptAll(r, packages); };
  auto worker = NewWorker(cloud_, LoopConfig(), &state_);
  ASSERT_TRUE(worker->RunOnce(ctx_));  // the first pull; the answer is a burst
  packages = 1;
  ASSERT_TRUE(worker->RunOnce(ctx_));  // the due pull, though the interval has not passed
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(cloud_.requests.size(), 2u);
  Elapse(30s);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(cloud_.requests.size(), 3u);
  for (const auto& r : cloud_.requests) EXPECT_TRUE(r.edge_events.empty());
  // Packages offered over the three pulls: 2 + 1 + 1.
  EXPECT_EQ(state_.applied.size(), 4u);
}

// The first answer is a burst of two and the second brings nothing, so two requests run back to
// back before the first wait, which is the plain poll interval.
TEST_F(LoopTest, AServedBurstPullRunsAtOnceThenTheLoopWaits) {
  cloud_.answer = [&](const sync::SyncExchangeRequest& r) { return AcceptAll(r, cloud_.requests.size() == 1 ? 2 : 0); };
  auto worker = NewWorker(cloud_, LoopConfig(), &state_, RecordingSeams());
  RunUntilWaits(*worker, 1);
  EXPECT_EQ(cloud_.requests.size(), 2u);
  EXPECT_EQ(waits_, std::vector<Duration>{2s});
}

// A burst asks for another pull, but the next iteration cannot make it. The request must be
// dropped, or the loop would keep starting iterations without a wait.
TEST_F(LoopTest, APullThatCannotBeServedIsDroppedAndTheLoopWaits) {
  struct Case {
    std::string name;
    std::function<void(FakeState&)> after_burst;
    Duration wait;
  } cases[] = {
      {"exchange path gone", [](FakeState& s) { s.state.auth_token.clear(); }, 2s},
      {"iteration fails first", [](FakeState& s) { s.read_error = "database is locked"; }, 4s},
  };
  for (const auto& c : cases) {
    FakeState state;
    ExchangeCloud cloud;
    cloud.answer = [&](const sync::SyncExchangeRequest& r) {
      c.after_burst(state);
      return AcceptAll(r, 2);
    };
    waits_.clear();
    // Ends the run after the fifth read, so a loop that spins shows up as a failed count and not
    // as a hanging test.
    state.on_read = [&] {
      if (state.reads > 5) cancel_();  // a loop that never waits
    };
    auto worker = NewWorker(cloud, LoopConfig(), &state, RecordingSeams());
    RunUntilWaits(*worker, 1);
    EXPECT_EQ(cloud.requests.size(), 1u) << c.name;
    EXPECT_EQ(state.reads, 2) << c.name << ": one iteration at once after the burst, then a wait";
    EXPECT_EQ(waits_, std::vector<Duration>{c.wait}) << c.name;
    // The flag is gone although no pull was made for it.
    EXPECT_FALSE(worker->ForceCloudPull()) << c.name;
  }
}

// Moves the wall clock apart from the steady one. Elapse passes time on both, clock_->Advance on
// the wall clock only.
TEST_F(LoopTest, PurePullsArePacedByTheSteadyClockNotTheWallClock) {
  cloud_.answer = [](const sync::SyncExchangeRequest& r) { return AcceptAll(r, 0); };
  auto worker = NewWorker(cloud_, LoopConfig(), &state_);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  clock_->Advance(-1h);  // the wall clock is stepped back
  // The wall clock is still far behind its starting point, yet the pull is due because 30 seconds
  // have passed on the steady clock.
  Elapse(30s);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(cloud_.requests.size(), 2u);
  clock_->Advance(2h);  // and forward: no pull before its interval
  ASSERT_TRUE(worker->RunOnce(ctx_));
  EXPECT_EQ(cloud_.requests.size(), 2u);
}

// The same answer holds a retryable ack and a burst. The iteration fails because of the row, but
// the pull it made due still runs before any wait.
TEST_F(LoopTest, ARetryableAckStillLetsTheDuePullRunAtOnce) {
  std::string id = Write("OrderCreated");
  cloud_.answer = [&](const sync::SyncExchangeRequest& r) {
    SyncExchangeResponse answer = AcceptAll(r, cloud_.requests.size() == 1 ? 2 : 0);
    // Keeps the id of each ack, so the answer still matches its row, and changes only the status
    // and reason.
    for (auto& ack : answer.edge_acks) ack = {ack.outbox_id, "retryable", "cloud busy"};
    return answer;
  };
  auto worker = NewWorker(cloud_, LoopConfig(), &state_, RecordingSeams());
  RunUntilWaits(*worker, 1);
  ASSERT_EQ(cloud_.requests.size(), 2u) << "the burst's pull runs before the first wait";
  EXPECT_EQ(cloud_.requests[0].edge_events.size(), 1u);
  // The row is waiting for its retry time, so the second request is a pure pull.
  EXPECT_TRUE(cloud_.requests[1].edge_events.empty());
  EXPECT_EQ(waits_, std::vector<Duration>{2s}) << "the pull succeeded: no backoff";
  EXPECT_EQ(Row(id).last_error, "cloud busy");
}

// A cloud that answers every pull with two packages: applied ones start a few
// iterations at once, refused or repeated ones none; every poll interval sees
// a bounded number of requests either way.
TEST_F(LoopTest, BurstsStartABoundedNumberOfIterationsAtOnce) {
  struct Case {
    std::string name;
    bool refused;
    size_t requests_per_wait;
  } cases[] = {
      {"packages applied", false, 1 + kMaxImmediatePulls},
      {"packages refused", true, 1},
  };
  for (const auto& c : cases) {
    FakeState state;
    state.refuse_all = c.refused;
    state.on_read = [&] {
      if (state.reads > 100) cancel_();  // a loop that never waits
    };
    ExchangeCloud cloud;
    cloud.answer = [](const sync::SyncExchangeRequest& r) { return AcceptAll(r, 2); };
    std::vector<size_t> requests_at_wait;
    Config config = LoopConfig();
    // With both intervals equal, each wait makes the next regular pull due, so the requests per
    // wait stay the same.
    config.cloud_pull_interval = config.poll_interval;
    Seams seams = RecordingSeams();
    // The capture copies the recording wait before seams.wait is replaced; calling seams.wait from
    // inside would call this function again without end. Requests are counted first, so each entry
    // is the total sent before that wait.
    seams.wait = [&, record = seams.wait](const Context& ctx, Duration d) {
      requests_at_wait.push_back(cloud.requests.size());
      return record(ctx, d);
    };
    // The wait limit is compared with the size of this list, so entries from the previous case
    // would end the run too early.
    waits_.clear();
    auto worker = NewWorker(cloud, config, &state, seams);
    RunUntilWaits(*worker, 3);
    // Totals grow evenly over the three waits: 1, 2, 3 for refused packages.
    EXPECT_EQ(requests_at_wait, (std::vector<size_t>{c.requests_per_wait, 2 * c.requests_per_wait,
                                                      3 * c.requests_per_wait}))
        << c.name;
  }
}

// One row leaves per iteration and a backlog of 2 is enough to go on at once, so a wait comes only
// when a single row is left.
TEST_F(LoopTest, ManyPendingRowsStartTheNextIterationAtOnceUntilTheBacklogShrinks) {
  for (int i = 0; i < 4; ++i) Write("OrderCreated");
  testing::FakeCloud cloud;
  testing::SingleCloud single(cloud);
  Config c = LoopConfig();
  c.batch_size = 1;
  c.emergency_pending_threshold = 2;
  // No exchange state is given, as this sender works without the exchange.
  auto worker = NewWorker(single, c, nullptr, RecordingSeams());
  RunUntilWaits(*worker, 1);
  // Pending after each send: 3, 2, 1 -> the third send is followed by a wait.
  EXPECT_EQ(cloud.Calls(), 3);
  EXPECT_EQ(waits_.size(), 1u);
}

// The stop comes during an exchange whose answer is a burst. The due pull must not run after it,
// and Run must give back the worker's lease before it returns.
TEST_F(LoopTest, CancellationWhileAPullIsDueEndsTheLoopAndReleasesTheLeases) {
  std::string stuck = Write("OrderCreated");
  ASSERT_TRUE(outbox_->ClaimPendingOutbox(ctx_, 10, "sender-a"));  // this worker's lease from before
  auto [ctx, cancel] = Context::WithCancel(ctx_);
  cloud_.answer = [&, cancel = cancel](const sync::SyncExchangeRequest& r) {
    // Cancels while the request is in progress and still answers, so the burst reaches a worker
    // that is already stopping.
    cancel();
    return AcceptAll(r, 5);
  };
  auto worker = NewWorker(cloud_, LoopConfig(), &state_, RecordingSeams());
  worker->Run(ctx);
  EXPECT_EQ(cloud_.requests.size(), 1u);
  // The loop ends without passing through a wait.
  EXPECT_TRUE(waits_.empty());
  sync::OutboxMessage row = Row(stuck);
  EXPECT_EQ(row.status, "pending");
  EXPECT_FALSE(row.locked_by);
}


// A stop that comes while the exchange is on the wire: what the cloud answered
// is still written, and rows it did not take go back to pending with nothing
// counted against them, not left processing until a reclaim.
TEST_F(LoopTest, AStopDuringTheExchangeStillRecordsTheRows) {
  struct Case {
    std::string name;
    bool answered;
    std::string status;
  } cases[] = {{"answered", true, "sent"}, {"cut short", false, "pending"}};
  for (const auto& c : cases) {
    std::string id = Write("OrderCreated");
    auto [ctx, cancel] = Context::WithCancel(ctx_);
    cloud_.answer = [&, cancel = cancel](const sync::SyncExchangeRequest& r) -> Result<SyncExchangeResponse> {
      // The stop comes before the answer in both cases; they differ only in whether the cloud's
      // answer arrives.
      cancel();
      if (c.answered) return AcceptAll(r, 0);
      return ::platform::Fail(::platform::Error::Wrap(::platform::kCanceled, "POST /api/v1/sync/exchange: "));
    };
    auto worker = NewWorker(cloud_, LoopConfig(), &state_);
    (void)worker->RunOnce(ctx);  // ended by the stop either way; the rows tell
    sync::OutboxMessage row = Row(id);
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_FALSE(row.locked_by) << c.name;
    // A send cut short by the stop is not a failure of the row, so it costs no attempt and no
    // retry wait.
    EXPECT_EQ(row.attempts, 0) << c.name;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::syncsender
