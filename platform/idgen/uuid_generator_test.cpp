/*
 * Checks what UUIDGenerator promises: canonical text, strict order as strings, no repeats across
 * threads or a fork, and an abort when the random source fails. Tests that need a fixed course
 * inject a clock or a random source, which also gives that generator a sequence of its own;
 * default-built ones share the process-wide sequence. The text is fixed-width lower-case hex with
 * the timestamp first, so comparing strings compares the ids by time and then by counter.
 */
#include "platform/idgen/uuid_generator.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace platform::idgen {
namespace {

// The 48-bit millisecond field of a canonical UUID text.
int64_t TimestampOf(const std::string& id) {
  // Eight digits before the first dash and four after it make the 48 bits: "00000000-002a-..."
  // gives 00000000002a, which is 42.
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  return static_cast<int64_t>(std::stoull(hex, nullptr, 16));
}

void ExpectStrictlyIncreasing(const std::vector<std::string>& ids) {
  for (size_t i = 1; i < ids.size(); ++i) {
    // ASSERT_LT returns from this helper, not from the test that called it.
    ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
  }
}

TEST(UUIDGeneratorTest, CanonicalVersion7TextWithTheCurrentTime) {
  const std::regex canonical("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto millis = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  UUIDGenerator generator;
  int64_t before = millis();
  std::string id = generator.NewID();
  int64_t after = millis();
  EXPECT_TRUE(std::regex_match(id, canonical)) << id;
  // NewID reads the clock between the two readings here; both ends are included because all three
  // may fall in one millisecond.
  EXPECT_GE(TimestampOf(id), before);
  EXPECT_LE(TimestampOf(id), after);
}

TEST(UUIDGeneratorTest, IdsFromSeveralInstancesAndThreadsAreUniqueAndOrdered) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      UUIDGenerator generator;  // its own instance; the sequence is process-wide
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(generator.NewID());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  // Order is checked within each thread, as nothing records how the threads interleaved; the set
  // then shows that no id was handed out twice.
  for (const auto& per_thread : ids) {
    ExpectStrictlyIncreasing(per_thread);
    all.insert(per_thread.begin(), per_thread.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
}

// The random bytes are drawn in blocks; a child forked with part of a block
// left must not make the ids its parent makes next (same clock, same state).
TEST(UUIDGeneratorTest, AForkedChildDoesNotRepeatItsParentsIds) {
  // With the clock frozen, parent and child both step on from the same state, so only the random
  // step can tell their ids apart. The null source selects the pooled OpenSSL default, and the
  // first NewID leaves part of a block unused before the fork.
  UUIDGenerator generator([] { return int64_t{1'700'000'000'000}; }, nullptr);
  (void)generator.NewID();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = generator.NewID();
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  const std::string ours = generator.NewID();
  char theirs[64] = {};
  // Waits for the child's id; as the parent has closed its own write end, a child that dies early
  // yields 0 bytes here instead of a hang.
  const ssize_t got = ::read(fds[0], theirs, sizeof theirs - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  EXPECT_NE(std::string(theirs, 36), ours);
}

TEST(UUIDGeneratorTest, StaysOrderedWhenTheClockStandsStillOrStepsBack) {
  int64_t now = 1'700'000'000'000;
  UUIDGenerator generator([&] { return now; }, nullptr);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(generator.NewID());
  now -= 5'000;  // the wall clock was set back
  ids.push_back(generator.NewID());
  EXPECT_EQ(TimestampOf(ids.back()), 1'700'000'000'000);
  now += 10'000;
  ids.push_back(generator.NewID());
  // 5'000 back and 10'000 forward is 5'000 past the start, so the clock leads again and its
  // reading is used.
  EXPECT_EQ(TimestampOf(ids.back()), 1'700'000'005'000);
  ExpectStrictlyIncreasing(ids);
}

TEST(UUIDGeneratorTest, CounterOverflowMovesTheTimestampAhead) {
  // All-ones random bytes put the counter at its maximum at once.
  auto ones = [](std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), 0xFF);
    return true;
  };
  UUIDGenerator generator([] { return int64_t{42}; }, ones);
  std::string first = generator.NewID();
  // 42 is 0x2a; the version nibble 7 precedes the twelve counter bits fff, and the variant bits 10
  // followed by six ones make bf.
  EXPECT_EQ(first, "00000000-002a-7fff-bfff-ffffffffffff");
  std::string second = generator.NewID();
  // Four 0xFF bytes give a step of 2^32, which carries out of all 74 bits, so the field moves from
  // 42 to 43 and the counter is drawn anew.
  EXPECT_EQ(TimestampOf(second), 43);
  EXPECT_LT(first, second);
}

TEST(UUIDGeneratorDeathTest, RandomFailureIsFatal) {
  // The first id always draws random bytes, so one call is enough to reach the failure.
  UUIDGenerator generator(nullptr, [](std::span<uint8_t>) { return false; });
  EXPECT_DEATH(generator.NewID(), "generate uuidv7: ");
}

}  // namespace
}  // namespace platform::idgen
