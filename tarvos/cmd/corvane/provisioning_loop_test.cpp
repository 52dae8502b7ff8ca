/*
 * Drives the loop with a 1 ms period and a counting step whose third call blocks, to show that
 * steps repeat and that dropping the handle ends a running one. A second test covers the empty
 * cloud URL.
 */
#include "tarvos/cmd/corvane/provisioning_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tarvos::cmd::corvane {
namespace {

using namespace std::chrono_literals;
using ::platform::Context;

// Counts steps; the third one holds until its context ends.
struct Steps {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool saw_cancel = false;

  ProvisioningStep Step() {
    return [this](const Context& ctx) {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      if (started < 3) return;
      // The predicate is never true, so this wait can end only through the context.
      saw_cancel = ctx.Wait(lock, cv, [] { return false; }) == false;
    };
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mu);
    // The bound turns a loop that never steps into a test failure instead of a hang.
    return cv.wait_for(lock, 10s, [&] { return started >= n; });
  }
};

TEST(ProvisioningLoopTest, StepsRepeatAndTheHandleEndsARunningStep) {
  Steps steps;
  auto [shared, cancel_all] = Context::WithCancel(Context::Background());
  auto loop = StartProvisioningLoop("http://127.0.0.1:9", steps.Step(), 1ms, shared);
  ASSERT_NE(loop, nullptr);
  ASSERT_TRUE(steps.WaitFor(3));
  loop.reset();  // must not hang on the step that waits
  // Read without the mutex: reset has joined the only other thread that touches these fields.
  EXPECT_TRUE(steps.saw_cancel);
  EXPECT_EQ(steps.started, 3) << "no step after the handle went";
  EXPECT_FALSE(shared.Done()) << "only the loop's own context ends";
  cancel_all();
}

TEST(ProvisioningLoopTest, NoCloudURLNoLoop) {
  Steps steps;
  EXPECT_EQ(StartProvisioningLoop("", steps.Step(), 1ms, Context::Background()), nullptr);
}

}  // namespace
}  // namespace tarvos::cmd::corvane
