// PIN attempt limiting, shared by the PIN login and every manager-PIN check:
// failures are counted per key within a window; the threshold-th failure
// locks the key for the lockout window. In memory only, under one mutex held
// for each operation; a rolled-back transaction does not undo it, and a
// restart forgets it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {

using ::platform::clock::TimePoint;

class PinRateLimiter {
 public:
  PinRateLimiter(int max_attempts, std::chrono::minutes attempt_window, std::chrono::minutes lockout_window)
      : max_attempts_(max_attempts), attempt_window_(attempt_window), lockout_window_(lockout_window) {}

  // ErrTooManyRequests "retry later" while the key is locked.
  ::platform::Status Allow(const std::string& key, TimePoint now);
  // Counts one failure; the one that reaches the threshold locks and refuses.
  ::platform::Status RecordFailure(const std::string& key, TimePoint now);
  void Reset(const std::string& key);

 private:
  struct State {
    std::optional<TimePoint> window_start;
    int attempts = 0;
    std::optional<TimePoint> locked_until;
  };

  std::mutex mu_;
  std::map<std::string, State> attempts_;
  int max_attempts_;
  std::chrono::minutes attempt_window_;
  std::chrono::minutes lockout_window_;
};

inline constexpr int kMaxPinAttemptsPerTerminal = 5;
inline constexpr int kMaxPinAttemptsPerAddress = 20;
inline constexpr std::chrono::minutes kPinAttemptWindow{10};
inline constexpr std::chrono::minutes kPinLockoutWindow{15};

// Who is guessing: the requesting terminal ("node:client") and the
// connection's peer address (blank when unknown: then only the terminal
// counts).
struct PinAttemptKey {
  std::string terminal;
  std::string address;
};

// The terminal and the address limiter of one kind of PIN check. A correct
// PIN clears the terminal only: a peer that walks through client ids keeps
// its address count.
class PinAttemptLimiter {
 public:
  PinAttemptLimiter()
      : terminal_(kMaxPinAttemptsPerTerminal, kPinAttemptWindow, kPinLockoutWindow),
        address_(kMaxPinAttemptsPerAddress, kPinAttemptWindow, kPinLockoutWindow) {}

  ::platform::Status Allow(const PinAttemptKey& key, TimePoint now);
  ::platform::Status RecordFailure(const PinAttemptKey& key, TimePoint now);
  void RecordSuccess(const PinAttemptKey& key);

 private:
  PinRateLimiter terminal_;
  PinRateLimiter address_;
};

// The key of a manager-PIN check: the terminal of the requesting operator
// (the gate has bound the session to it) and the connection's peer address,
// which the HTTP layer stamps on the command (never from its body).
PinAttemptKey ManagerPinKey(const CommandMeta& meta, std::string_view peer_address);

// Runs one manager-PIN check under the limiter: refused while the key is
// locked; a check that answers ErrForbidden (no matching manager) counts one
// failure, and the failure that locks answers ErrTooManyRequests instead; a
// match clears the terminal. Other errors count nothing.
template <typename Check>
auto LimitPinCheck(PinAttemptLimiter& limiter, const PinAttemptKey& key, TimePoint now, Check&& check)
    -> decltype(check()) {
  if (auto allowed = limiter.Allow(key, now); !allowed) return std::unexpected(allowed.error());
  auto result = std::forward<Check>(check)();
  if (result) {
    limiter.RecordSuccess(key);
  } else if (result.error().Is(::tarvos::pos::domain::ErrForbidden)) {
    if (auto counted = limiter.RecordFailure(key, now); !counted) return std::unexpected(counted.error());
  }
  return result;
}

}  // namespace tarvos::pos::app::shared
