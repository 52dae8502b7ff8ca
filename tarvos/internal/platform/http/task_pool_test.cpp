#include "tarvos/internal/platform/http/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "platform/testing/wait.h"

namespace tarvos::platform::http::internal {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, APeakOfThreadsShrinksBackToTheKeptOnesAndStillServes) {
  constexpr size_t kPeak = TaskPool::kKeptThreads + 24;
  TaskPool pool(1024, 50ms);
  // Every job holds its thread until all have started: one thread each.
  std::latch all_started(kPeak);
  std::atomic<int> done{0};
  for (size_t i = 0; i < kPeak; ++i) {
    pool.enqueue([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  }
  ASSERT_TRUE(::platform::testing::WaitFor([&] { return done == static_cast<int>(kPeak); }));
  EXPECT_EQ(pool.Threads(), kPeak);

  EXPECT_TRUE(::platform::testing::WaitFor([&] { return pool.Threads() == TaskPool::kKeptThreads; }))
      << "idle threads beyond the kept ones end";
  std::atomic<int> later{0};
  for (int i = 0; i < 100; ++i) pool.enqueue([&] { ++later; });
  EXPECT_TRUE(::platform::testing::WaitFor([&] { return later == 100; }));
  pool.shutdown();
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace tarvos::platform::http::internal
