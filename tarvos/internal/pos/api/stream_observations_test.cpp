#include "tarvos/internal/pos/api/stream_observations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tarvos::pos::api {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A read that counts its calls and observes that count as the event count.
struct CountingRead {
  int calls = 0;
  bool fail = false;
  StreamObservations::Read Fn() {
    return [this]() -> ::platform::Result<UIObservation> {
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
  EXPECT_EQ(read.calls, 2);
}

TEST(StreamObservationsTest, NodesAreReadApartAndOnlyTheNewestFewAreKept) {
  StreamObservations shared;
  CountingRead read;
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

}  // namespace
}  // namespace tarvos::pos::api
