/*
 * Runs LimitPinCheck with canned checks that forbid, succeed or fail in the store, and tests when
 * the limiter lets a check through. One limiter lives through each limiting test, so its counts
 * build up from call to call, and the time is passed in rather than read from a clock. The last
 * test covers how a command's meta and the peer address become the key that those counts hang on.
 */
#include "tarvos/internal/pos/app/shared/pin_limiter.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {
namespace {

namespace domain = ::tarvos::pos::domain;

// A fixed base of 55 times 365 days after the clock's epoch. Test times are this value or a few
// minutes past it, so results do not depend on when the test runs.
const TimePoint kStart = TimePoint() + std::chrono::hours(24 * 365 * 55);

::platform::Result<std::string> NoManager() {
  return std::unexpected(domain::Errorf(domain::ErrForbidden, "manager override permission is required"));
}
::platform::Result<std::string> Manager() { return std::string("max"); }
::platform::Result<std::string> StoreDown() {
  return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "disk full"));
}

TEST(PinLimiterTest, FifthWrongPINLocksTheTerminalForFifteenMinutes) {
  PinAttemptLimiter limiter;
  const PinAttemptKey key{"N1:pos-1", "10.0.0.5"};
  // The first four failures hand back the check's own ErrForbidden; the fifth call sets the lock
  // and its error is replaced by the retry text.
  for (int i = 0; i < 4; ++i) {
    auto guess = LimitPinCheck(limiter, key, kStart, NoManager);
    ASSERT_FALSE(guess);
    EXPECT_TRUE(guess.error().Is(domain::ErrForbidden));
  }
  auto fifth = LimitPinCheck(limiter, key, kStart, NoManager);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().Text(), "too many requests: retry later");

  bool ran = false;
  // This check would succeed, so a refusal at minute 14 can only come from the lock.
  auto locked = LimitPinCheck(limiter, key, kStart + std::chrono::minutes(14), [&] {
    ran = true;
    return Manager();
  });
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().Is(domain::ErrTooManyRequests));
  EXPECT_FALSE(ran) << "a locked key must not reach the PIN hashes";
  // Another terminal from another address is not affected.
  EXPECT_TRUE(LimitPinCheck(limiter, {"N1:pos-2", "10.0.0.6"}, kStart, Manager));
  // The lock ends at exactly 15 minutes, not after it.
  EXPECT_TRUE(LimitPinCheck(limiter, key, kStart + std::chrono::minutes(15), Manager));
}

TEST(PinLimiterTest, ACorrectPINClearsTheTerminalButNotTheAddress) {
  PinAttemptLimiter limiter;
  // Four wrong guesses then a right one on each of five terminals: the
  // terminal counts restart, the address reaches twenty and locks.
  ::platform::Result<std::string> last = Manager();
  // Terminals 0 to 3 add four failures each, which makes 16 for the address; terminal 4 adds the
  // 17th to the 20th, and the last of these is refused as too many requests.
  for (int terminal = 0; terminal < 5; ++terminal) {
    const PinAttemptKey key{"N1:pos-" + std::to_string(terminal), "10.0.0.9"};
    for (int i = 0; i < 4; ++i) last = LimitPinCheck(limiter, key, kStart, NoManager);
    if (terminal < 4) {
      ASSERT_TRUE(LimitPinCheck(limiter, key, kStart, Manager));
    }
  }
  ASSERT_FALSE(last);
  EXPECT_TRUE(last.error().Is(domain::ErrTooManyRequests));
  // This terminal has no failures and its check would succeed, so only the shared address can
  // refuse it.
  auto fresh_terminal = LimitPinCheck(limiter, {"N1:pos-new", "10.0.0.9"}, kStart, Manager);
  ASSERT_FALSE(fresh_terminal);
  EXPECT_TRUE(fresh_terminal.error().Is(domain::ErrTooManyRequests));
}

TEST(PinLimiterTest, OtherFailuresCountNothing) {
  PinAttemptLimiter limiter;
  const PinAttemptKey key{"N1:pos-1", ""};
  // Ten failures are twice what locks a terminal, yet each store error comes back unchanged and
  // the correct PIN still passes afterwards.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(LimitPinCheck(limiter, key, kStart, StoreDown).error().Is(
      domain::ErrInvariantViolation));
  EXPECT_TRUE(LimitPinCheck(limiter, key, kStart, Manager));
}

TEST(PinLimiterTest, ManagerPinKeyIsTheTrimmedTerminalAndThePeer) {
  CommandMeta meta;
  meta.device_id = " N1 ";
  meta.client_device_id = " pos-1 ";
  const PinAttemptKey key = ManagerPinKey(meta, " 127.0.0.1 ");
  // Each part is trimmed before the colon joins them, so no space is left inside the key.
  EXPECT_EQ(key.terminal, "N1:pos-1");
  EXPECT_EQ(key.address, "127.0.0.1");
}

}  // namespace
}  // namespace tarvos::pos::app::shared
