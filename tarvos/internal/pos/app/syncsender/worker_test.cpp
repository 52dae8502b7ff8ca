/*
 * Checks the worker's settings and its loop arithmetic without running the loop. One test passes
 * sparse configs through WithDefaults; the others build a Worker and call its inner steps by hand.
 * Results fed to RecordIterationResult move the failure count, and NextPollDelay turns that count
 * into a wait. Pull pacing is tested apart from this, with time points passed in, so no test
 * sleeps.
 */
#include <gtest/gtest.h>
#include <set>

#include "tarvos/internal/pos/app/syncsender/testing/sender_fixture.h"

namespace tarvos::pos::app::syncsender {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeCloud;
using testing::SenderFixture;
using testing::SingleCloud;

TEST(WorkerDefaultsTest, ZeroConfigGetsTheWorkersOwnDefaults) {
  Config c = WithDefaults(Config{}, 1765794000123456789);
  EXPECT_EQ(c.worker_id, "pos-sync-sender-1765794000123456789");
  EXPECT_EQ(c.batch_size, 25);
  EXPECT_EQ(c.poll_interval, 2s);
  EXPECT_EQ(c.poll_jitter, 0s);
  EXPECT_EQ(c.cloud_pull_interval, 30s);
  EXPECT_EQ(c.max_backoff, 5min);
  EXPECT_EQ(c.reclaim_after, 5min);
  EXPECT_EQ(c.send_timeout, 10s);
  EXPECT_EQ(c.emergency_pending_threshold, 0);
  EXPECT_EQ(c.cloud_package_burst_threshold, 1);

  // Negative jitter and a negative emergency threshold both become 0, which turns the feature off.
  Config given{.worker_id = " w ", .batch_size = 3, .poll_jitter = -1s, .emergency_pending_threshold = -5};
  Config kept = WithDefaults(given, 1);
  EXPECT_EQ(kept.worker_id, " w ") << "a non-blank id is used untrimmed";
  EXPECT_EQ(kept.batch_size, 3);
  EXPECT_EQ(kept.poll_jitter, 0s);
  EXPECT_EQ(kept.emergency_pending_threshold, 0);
  EXPECT_EQ(WithDefaults(Config{.worker_id = " \t"}, 7).worker_id, "pos-sync-sender-7");
}

// A worker over ports that are never reached: only the loop's own steps run.
class LoopStepsTest : public SenderFixture {
 protected:
  std::unique_ptr<Worker> Defaults() {
    Config c{.worker_id = "w", .poll_interval = 30s, .poll_jitter = 3s, .max_backoff = 5min};
    return NewWorker(cloud_, c);
  }
  FakeCloud cloud_;
};

TEST_F(LoopStepsTest, BackoffDoublesToTheCapPlusJitterAndSuccessResetsIt) {
  auto worker = Defaults();
  Status failed = ::platform::Fail("cloud down");
  // With a 30 s interval, one failure gives 60 s and three give 240 s; the fourth would give 480 s
  // and is cut to 300 s. Jitter comes on top of the cap, so waits can reach just under 303 s.
  Duration want[] = {60s, 120s, 240s, 300s, 300s, 300s, 300s};
  for (Duration base : want) {
    worker->RecordIterationResult(failed);
    for (int draw = 0; draw < 200; ++draw) {
      Duration d = worker->NextPollDelay();
      ASSERT_GE(d, base) << worker->ConsecutiveFailures();
      ASSERT_LT(d, base + 3s) << worker->ConsecutiveFailures();
    }
  }
  worker->RecordIterationResult({});
  EXPECT_EQ(worker->NextPollDelay(), 30s) << "no jitter without failures";
}

TEST_F(LoopStepsTest, JitterIsDrawnBelowItsBound) {
  Config c{.worker_id = "w", .poll_interval = 1ns, .poll_jitter = 4ns, .max_backoff = 1ns};
  auto worker = NewWorker(cloud_, c);
  worker->RecordIterationResult(::platform::Fail("x"));
  std::set<int64_t> seen;
  // Each value has a one in four chance per draw, so 2000 draws practically cannot miss one.
  for (int i = 0; i < 2000; ++i) seen.insert(worker->NextPollDelay().count());
  EXPECT_EQ(seen, (std::set<int64_t>{1, 2, 3, 4})) << "1 ns cap plus 0 to 3 ns";
}

TEST_F(LoopStepsTest, CapHoldsWhenTheProductWouldOverflow) {
  // Two doublings of a quarter of the maximum still fit the type; the third would not, and ten
  // failures go well past it.
  Config c{.worker_id = "w", .poll_interval = Duration::max() / 4, .max_backoff = 1h};
  auto worker = NewWorker(cloud_, c);
  for (int i = 0; i < 10; ++i) worker->RecordIterationResult(::platform::Fail("x"));
  EXPECT_EQ(worker->NextPollDelay(), 1h);
}

TEST_F(LoopStepsTest, CancellationIsNoFailureButAnExpiredDeadlineIs) {
  auto worker = Defaults();
  // The cancellation is wrapped under a prefix, as real steps return it, so it must be recognised
  // through the wrapping.
  worker->RecordIterationResult(::platform::Fail(::platform::Error::Wrap(::platform::kCanceled, "claim pending outbox: ")));
  EXPECT_EQ(worker->ConsecutiveFailures(), 0);
  worker->RecordIterationResult(
      ::platform::Fail(::platform::Error::Wrap(::platform::kDeadlineExceeded, "retryable send failure: ")));
  EXPECT_EQ(worker->ConsecutiveFailures(), 1);
}

TEST_F(LoopStepsTest, PurePullsArePacedByTheInterval) {
  auto worker = Defaults();
  SteadyTime t0{};
  EXPECT_TRUE(worker->AllowEmptyExchangePull(t0)) << "the first pull after start";
  EXPECT_FALSE(worker->AllowEmptyExchangePull(t0 + 29s));
  // The bound is inclusive, and the refusal at 29 s must not restart the interval, or this call
  // would fail too.
  EXPECT_TRUE(worker->AllowEmptyExchangePull(t0 + 30s));
  EXPECT_FALSE(worker->AllowEmptyExchangePull(t0 + 31s));
}

}  // namespace
}  // namespace tarvos::pos::app::syncsender
