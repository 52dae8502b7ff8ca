// PIN attempt limiter: failures counted per key within a window; the
// threshold-th failure locks the key for the lockout window. In memory only,
// under one mutex held for each operation; a rolled-back login does not undo
// it, and a restart forgets it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/clock/clock.h"

namespace tarvos::pos::app::auth {

using ::tarvos::platform::clock::TimePoint;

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

}  // namespace tarvos::pos::app::auth
