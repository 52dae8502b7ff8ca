/*
 * Keeps one map entry per key with failures. Allow tests a key without counting, RecordFailure
 * counts and may lock, and Reset forgets the key.
 */
#include "tarvos/internal/pos/app/auth/rate_limiter.h"

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::auth {

namespace domain = ::tarvos::pos::domain;

namespace {

std::unexpected<::platform::Error> RetryLater() {
  return std::unexpected(domain::Errorf(domain::ErrTooManyRequests, "retry later"));
}

}  // namespace

::platform::Status PinRateLimiter::Allow(const std::string& key, TimePoint now) {
  std::lock_guard lock(mu_);
  auto it = attempts_.find(key);
  if (it == attempts_.end()) return {};
  const State& state = it->second;
  if (state.locked_until && now < *state.locked_until) return RetryLater();
  // An expired lock alone does not clear the count; the entry goes once its window has run out
  // too.
  if (!state.window_start || now - *state.window_start >= attempt_window_) attempts_.erase(it);
  return {};
}

::platform::Status PinRateLimiter::RecordFailure(const std::string& key, TimePoint now) {
  std::lock_guard lock(mu_);
  State& state = attempts_[key];
  // The window runs from its first failure; later ones do not extend it.
  if (!state.window_start || now - *state.window_start >= attempt_window_) state = State{now, 0, std::nullopt};
  ++state.attempts;
  // With a maximum of 5, failures 1 to 4 pass here and the fifth locks.
  if (state.attempts < max_attempts_) return {};
  state.locked_until = now + lockout_window_;
  return RetryLater();
}

void PinRateLimiter::Reset(const std::string& key) {
  std::lock_guard lock(mu_);
  attempts_.erase(key);
}

}  // namespace tarvos::pos::app::auth
