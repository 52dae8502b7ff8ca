/*
 * Checks how streams share store reads through StreamObservations. The Get tests pass a read that
 * counts its calls, so the observed count tells which read an answer came from. The Newest test
 * builds a small list of events and records each n it is asked for. The ages are one hour or zero,
 * so no test has to sleep.
 */
#include "tarvos/internal/pos/api/stream_observations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvos::pos::api {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A read that counts its calls and observes that count as the event count.
struct CountingRead {
  int calls = 0;
  bool fail = false;
  // The returned function holds a pointer to this object, so the object must outlive it, and
  // functions from separate Fn() calls advance the same counter.
  StreamObservations::Read Fn() {
    return [this]() -> ::platform::Result<UIObservation> {
      // Counted before the failure check, so a failed read shows in calls as well.
      ++calls;
      if (fail) return ::platform::Fail("store is busy");
      return UIObservation{calls, {}};
    };
  }
};

TEST(StreamObservationsTest, StreamsWithinTheAgeShareOneReadAndAnOlderOneReadsAgain) {
  StreamObservations shared;
  CountingRead read;
  for (int stream = 0; stream < 256; ++stream) {
    auto seen = shared.Get("node-1", hours(1), read.Fn());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->count, 1);
  }
  EXPECT_EQ(read.calls, 1);

  // No entry is younger than zero, so this age forces a second read even right after the loop.
  auto fresh = shared.Get("node-1", milliseconds(0), read.Fn());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->count, 2);
}

TEST(StreamObservationsTest, AFailedReadIsNotSharedAndTheNextStreamReadsAgain) {
  StreamObservations shared;
  CountingRead read;
  read.fail = true;
  EXPECT_FALSE(shared.Get("node-1", hours(1), read.Fn()));
  read.fail = false;
  auto seen = shared.Get("node-1", hours(1), read.Fn());
  ASSERT_TRUE(seen);
  // One failed read plus one good one; 1 here would mean the failure had been handed out again.
  EXPECT_EQ(read.calls, 2);
}

TEST(StreamObservationsTest, NodesAreReadApartAndOnlyTheNewestFewAreKept) {
  StreamObservations shared;
  CountingRead read;
  // The bound is inclusive: with kMaxNodes at 8, i runs from 0 to 8 and stores nine nodes, one
  // more than fits, which pushes out node-0.
  for (size_t i = 0; i <= StreamObservations::kMaxNodes; ++i) {
    ASSERT_TRUE(shared.Get("node-" + std::to_string(i), hours(1), read.Fn()));
  }
  EXPECT_EQ(read.calls, static_cast<int>(StreamObservations::kMaxNodes) + 1);

  // The newest node is still shared; the oldest made room and is read again.
  ASSERT_TRUE(shared.Get("node-" + std::to_string(StreamObservations::kMaxNodes), hours(1), read.Fn()));
  EXPECT_EQ(read.calls, static_cast<int>(StreamObservations::kMaxNodes) + 1);
  ASSERT_TRUE(shared.Get("node-0", hours(1), read.Fn()));
  EXPECT_EQ(read.calls, static_cast<int>(StreamObservations::kMaxNodes) + 2);
}

TEST(StreamObservationsTest, StreamsAtOneCountShareTheNewestEventsRead) {
  using ::tarvos::pos::domain::sync::LocalEvent;
  StreamObservations shared;
  std::vector<int64_t> reads;
  // Events "e<count>" down to "e1", newest first.
  int64_t stored = 10;
  NewestLocalEvents read = [&](int64_t n) -> ::platform::Result<std::vector<LocalEvent>> {
    reads.push_back(n);
    std::vector<LocalEvent> out;
    // With stored 10 and n 3 this yields 10, 9 and 8, and stops at 7 because 7 > 10 - 3 is false;
    // i > 0 ends the list when n exceeds what is stored.
    for (int64_t i = stored; i > stored - n && i > 0; --i) {
      LocalEvent e;
      e.id = "e" + std::to_string(i);
      out.push_back(e);
    }
    return out;
  };
  auto ids = [](const ::platform::Result<std::vector<LocalEvent>>& got) {
    std::vector<std::string> out;
    for (const auto& e : got.value()) out.push_back(e.id);
    return out;
  };
  struct Case {
    int64_t count, n;
    std::vector<std::string> want;
    // A running total over the cases, since shared and reads live through the whole loop;
    // reordering the cases changes the expected values.
    size_t reads_after;
  };
  const Case cases[] = {
      {10, 3, {"e10", "e9", "e8"}, 1},
      {10, 3, {"e10", "e9", "e8"}, 1},  // another stream: shared
      {10, 2, {"e10", "e9"}, 1},        // fewer: a prefix of the same read
      {10, 5, {"e10", "e9", "e8", "e7", "e6"}, 2},  // more than was read: reads again
      {12, 2, {"e12", "e11"}, 3},       // a new count reads again
  };
  for (const Case& c : cases) {
    // Moves the store along with the count, so at count 12 a reused older read would show up as
    // "e10" instead of "e12".
    stored = c.count;
    auto got = shared.Newest(c.count, c.n, read);
    ASSERT_TRUE(got);
    EXPECT_EQ(ids(got), c.want) << "count " << c.count << " n " << c.n;
    EXPECT_EQ(reads.size(), c.reads_after) << "count " << c.count << " n " << c.n;
  }
}

}  // namespace
}  // namespace tarvos::pos::api
