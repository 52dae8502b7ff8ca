/*
 * Keeps failure counts per key and answers whether another PIN attempt may run. Callers ask Allow
 * first, then report the outcome through RecordFailure or RecordSuccess. PinAttemptLimiter applies
 * this to the terminal and, when known, to the address.
 */
#include "tarvos/internal/pos/app/shared/pin_limiter.h"

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {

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
  // The lock is tested before the window because it can outlast it: with a first failure at minute
  // 0 and the fifth at minute 9, the key stays locked until minute 24, though its window ended at
  // minute 10.
  if (state.locked_until && now < *state.locked_until) return RetryLater();
  if (!state.window_start || now - *state.window_start >= attempt_window_) attempts_.erase(it);
  return {};
}

::platform::Status PinRateLimiter::RecordFailure(const std::string& key, TimePoint now) {
  std::lock_guard lock(mu_);
  State& state = attempts_[key];
  // An expired window starts again at this failure, which then counts as the first.
  if (!state.window_start || now - *state.window_start >= attempt_window_) state = State{now, 0, std::nullopt};
  ++state.attempts;
  if (state.attempts < max_attempts_) return {};
  state.locked_until = now + lockout_window_;
  return RetryLater();
}

void PinRateLimiter::Reset(const std::string& key) {
  std::lock_guard lock(mu_);
  attempts_.erase(key);
}

::platform::Status PinAttemptLimiter::Allow(const PinAttemptKey& key, TimePoint now) {
  if (auto st = terminal_.Allow(key.terminal, now); !st) return st;
  if (!key.address.empty()) return address_.Allow(key.address, now);
  return {};
}

::platform::Status PinAttemptLimiter::RecordFailure(const PinAttemptKey& key, TimePoint now) {
  ::platform::Status by_terminal = terminal_.RecordFailure(key.terminal, now);
  ::platform::Status by_address = key.address.empty() ? ::platform::Status() : address_.RecordFailure(key.address, now);
  // Both limiters have counted by now, so the address total grows even when the terminal is the
  // one that refuses.
  return by_terminal ? by_address : by_terminal;
}

void PinAttemptLimiter::RecordSuccess(const PinAttemptKey& key) { terminal_.Reset(key.terminal); }

PinAttemptKey ManagerPinKey(const CommandMeta& meta, std::string_view peer_address) {
  using ::platform::text::TrimSpace;
  return {std::string(TrimSpace(EffectiveNodeDeviceID(meta))) + ":" + std::string(TrimSpace(meta.client_device_id)),
          std::string(TrimSpace(peer_address))};
}

}  // namespace tarvos::pos::app::shared
