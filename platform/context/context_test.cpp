/*
 * Exercises cancellation, deadlines and waiting with real threads and short sleeps. Scopes are
 * chained and ended from above to show that the end reaches descendants but not the parent. The
 * last test puts many waiters on one flag to check that the condition still holds under the lock
 * when a wait returns true.
 */
#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelEndsChildrenButNotParent) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithCancel(child);
  cancel_child();
  EXPECT_FALSE(parent.Done());
  // The grandchild's own cancel function is not called; its end comes through child.
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(grandchild.Err()->Is(kCanceled));
  cancel_parent();
  EXPECT_TRUE(parent.Done());
  (void)cancel_grandchild;
}

TEST(ContextTest, DeadlineAndWithoutCancel) {
  auto [timed, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  // The 20 ms deadline is earlier than the 1 s sleep, so Sleep stops there and returns false.
  EXPECT_FALSE(timed.Sleep(1s));
  ASSERT_TRUE(timed.Err().has_value());
  EXPECT_TRUE(timed.Err()->Is(kDeadlineExceeded));
  int key = 0;
  Context carried = timed.WithValue(&key, std::make_shared<int>(7)).WithoutCancel();
  EXPECT_FALSE(carried.Done());
  EXPECT_EQ(*std::static_pointer_cast<int>(carried.Value(&key)), 7);
  cancel();
}

TEST(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(ctx);
  std::mutex mu;
  std::condition_variable cv;
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  std::unique_lock lock(mu);
  // The wait is on child while ctx is cancelled, so the end must arrive from a scope higher up.
  EXPECT_FALSE(child.Wait(lock, cv, [] { return false; }));
  lock.unlock();
  canceller.join();
  (void)cancel_child;
}

TEST(ContextTest, WaitReturnsWhenPredicateHolds) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    // Changing ready under mu keeps the change from slipping between the waiter's check and its
    // wait.
    std::lock_guard guard(mu);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(ctx.Wait(lock, cv, [&] { return ready; }));
  lock.unlock();
  setter.join();
  cancel();
}

}  // namespace
}  // namespace platform

// A resource guarded by a busy flag, taken by many cancellable waiters at
// once: a wait may only return true while the flag is still free.
TEST(ContextWaitTest, NeverHandsAFreedResourceToTwoWaiters) {
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;
  std::atomic<int> overlaps{0};
  auto [ctx, cancel] = platform::Context::WithCancel(platform::Context::Background());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, ctx = ctx] {
      for (int i = 0; i < 300; ++i) {
        std::unique_lock lock(mu);
        ASSERT_TRUE(ctx.Wait(lock, cv, [&] { return !busy; }));
        // mu is held from the return of Wait until busy is set, so a true flag here means Wait
        // returned on a stale condition.
        if (busy) ++overlaps;
        busy = true;
        lock.unlock();
        // The lock is free while busy is true, so other threads can find the resource taken and
        // have to wait.
        std::this_thread::yield();
        lock.lock();
        busy = false;
        cv.notify_all();
      }
    });
  }
  for (auto& th : threads) th.join();
  cancel();
  EXPECT_EQ(overlaps.load(), 0);
}
