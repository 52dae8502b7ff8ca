// Cancellation, deadlines and request-scoped values, passed explicitly to every
// blocking call. A Context is a cheap immutable handle; cancelling one ends all
// contexts derived from it. Safe to share and cancel from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/errors/error.h"

namespace platform {

namespace context_internal {
struct State;
struct ValueNode;
}  // namespace context_internal

class Context;
using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never cancelled, no deadline, no values.
  static Context Background();
  // Ends when the returned function is called or the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // Also ends at the deadline (the earlier of its own and the parent's).
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  // The same values, but no cancellation: ending a transaction must not be cut short.
  Context WithoutCancel() const;
  // A child carrying one more value under key (the address of a private object).
  Context WithValue(const void* key, std::shared_ptr<void> value) const;
  std::shared_ptr<void> Value(const void* key) const;

  // Empty while running; kCanceled or kDeadlineExceeded once ended.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<Clock::time_point> Deadline() const;

  // Waits on cv (lock held by the caller) until pred() holds or the context
  // ends. Returns true when pred() held.
  bool Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
            const std::function<bool()>& pred) const;
  // Sleeps for d; false when the context ended first.
  bool Sleep(Clock::duration d) const;

 private:
  // One registered wait: true when pred() held before the context ended; the
  // lock is dropped briefly afterwards, so the caller checks pred() again.
  bool WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                const std::function<bool()>& pred) const;

  friend struct context_internal::State;
  std::shared_ptr<context_internal::State> state_;
  std::shared_ptr<const context_internal::ValueNode> values_;
};

}  // namespace platform
