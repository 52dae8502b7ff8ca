#include "tarvos/internal/platform/http/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "platform/testing/wait.h"

namespace tarvos::platform::http::internal {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, APeakOfThreadsShrinksToNoneWhenIdleAndThePoolStillServes) {
  constexpr size_t kPeak = 32;
  TaskPool pool(1024, 50ms);
  // Every job holds its thread until the test has counted them: one thread
  // each. (Counted after they end, a busy machine may already have let the
  // idle ones go.)
  std::atomic<size_t> started{0};
  std::latch release(1);
  std::atomic<int> done{0};
  for (size_t i = 0; i < kPeak; ++i) {
    pool.enqueue([&] {
      ++started;
      release.wait();
      ++done;
    });
  }
  // Released whatever the count: the pool joins its threads at the end.
  EXPECT_TRUE(::platform::testing::WaitFor([&] { return started == kPeak; }));
  EXPECT_EQ(pool.Threads(), kPeak);
  release.count_down();
  ASSERT_TRUE(::platform::testing::WaitFor([&] { return done == static_cast<int>(kPeak); }));

  EXPECT_TRUE(::platform::testing::WaitFor([&] { return pool.Threads() == 0; })) << "idle threads end";
  std::atomic<int> later{0};
  for (int i = 0; i < 100; ++i) pool.enqueue([&] { ++later; });
  EXPECT_TRUE(::platform::testing::WaitFor([&] { return later == 100; }));
  pool.shutdown();
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace tarvos::platform::http::internal
