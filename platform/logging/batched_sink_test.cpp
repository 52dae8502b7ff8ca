#include "platform/logging/batched_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging/memory_sink.h"

namespace platform::logging {
namespace {

using namespace std::chrono_literals;

// A delay no test waits for: lines move only when a test makes them.
constexpr auto kNever = std::chrono::hours(1);

TEST(BatchedSinkTest, LinesWaitForTheDelayOrAFlushAndGoOutTogetherInOrder) {
  auto inner = std::make_shared<MemorySink>();
  auto sink = NewBatchedSink(inner, kNever);
  ASSERT_TRUE(sink->Write("a\n"));
  ASSERT_TRUE(sink->Write("b\n"));
  EXPECT_TRUE(inner->Lines().empty());
  ASSERT_TRUE(sink->Flush());
  EXPECT_EQ(inner->Lines(), std::vector<std::string>{"a\nb\n"});
  ASSERT_TRUE(sink->Flush());  // nothing waits: nothing written
  EXPECT_EQ(inner->Lines().size(), 1u);

  inner->FailWith("disk full");
  ASSERT_TRUE(sink->Write("c\n"));
  auto failed = sink->Flush();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "disk full");
}

TEST(BatchedSinkTest, ItsThreadHandsLinesOnWithoutBeingAsked) {
  auto inner = std::make_shared<MemorySink>();
  auto sink = NewBatchedSink(inner, 1ms);
  constexpr int kThreads = 4, kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, t] {
      for (int i = 0; i < kPerThread; ++i) (void)sink->Write("t" + std::to_string(t) + " " + std::to_string(i) + "\n");
    });
  }
  for (auto& thread : threads) thread.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (inner->Count("\n") < kThreads * kPerThread && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Every line whole, each thread's in the order it wrote them.
  const std::string text = inner->Text();
  for (int t = 0; t < kThreads; ++t) {
    size_t at = 0;
    for (int i = 0; i < kPerThread; ++i) {
      const std::string line = "t" + std::to_string(t) + " " + std::to_string(i) + "\n";
      size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line;
      at = found + line.size();
    }
  }
  EXPECT_EQ(inner->Count("\n"), static_cast<size_t>(kThreads * kPerThread));
}

// A warning's flush often takes the lines its thread was just woken for;
// the thread must still wake for the lines after.
TEST(BatchedSinkTest, AFlushRightAfterAWakeLeavesTheThreadWakeable) {
  auto inner = std::make_shared<MemorySink>();
  auto sink = NewBatchedSink(inner, 1ms);
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(sink->Write("woke\n"));
    ASSERT_TRUE(sink->Flush());
    ASSERT_TRUE(sink->Write("later\n"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (inner->Count("later\n") <= static_cast<size_t>(round) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
    ASSERT_EQ(inner->Count("later\n"), static_cast<size_t>(round + 1)) << "round " << round;
  }
}

TEST(BatchedSinkTest, StopHandsOverWhatWaitsAndLaterLinesGoStraightOn) {
  auto inner = std::make_shared<MemorySink>();
  auto sink = NewBatchedSink(inner, kNever);
  ASSERT_TRUE(sink->Write("before\n"));
  sink->Stop();
  EXPECT_EQ(inner->Text(), "before\n");
  ASSERT_TRUE(sink->Write("after\n"));
  EXPECT_EQ(inner->Text(), "before\nafter\n");
  sink->Stop();  // a second stop is harmless

  // The destructor stops too: nothing written is dropped with the sink.
  auto other = std::make_shared<MemorySink>();
  ASSERT_TRUE(NewBatchedSink(other, kNever)->Write("last\n"));
  EXPECT_EQ(other->Text(), "last\n");
}

}  // namespace
}  // namespace platform::logging
