/*
 * Runs cancellation as a chain of scopes and carries values in a separate linked list. A cancel
 * function marks its scope, then runs the callbacks that child scopes and waiters registered
 * there, so cancellation travels down while Err looks up the parent links. Deadlines have no
 * timer: they are compared with the clock when Err is asked, and a wait sleeps no longer than its
 * deadline. A context without a scope cannot end.
 */
#include "platform/context/context.h"

#include <list>
#include <vector>

namespace platform {
namespace context_internal {

struct ValueNode {
  const void* key;
  std::shared_ptr<void> value;
  std::shared_ptr<const ValueNode> next;
};

// One cancellation scope. Children hold their parent; a parent reaches its
// children only through the callbacks they registered, so nothing leaks when
// a child is dropped.
struct State : std::enable_shared_from_this<State> {
  // Guards canceled and on_done. The deadline and parent are set before the scope is handed out
  // and are read without the lock afterwards.
  std::mutex mu;
  bool canceled = false;
  std::optional<Context::Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  std::list<std::function<void()>> on_done;
  std::list<std::function<void()>>::iterator parent_slot;
  bool registered_with_parent = false;

  ~State() {
    if (parent && registered_with_parent) parent->Forget(parent_slot);
  }

  std::optional<Error> Err() {
    // Cancellation up the chain is checked before the deadline, so a scope that is both cancelled
    // and late reports kCanceled. Its own deadline is enough, since WithCancel copies the parent's
    // and WithTimeout can only shorten it.
    for (State* s = this; s != nullptr; s = s->parent.get()) {
      std::lock_guard lock(s->mu);
      if (s->canceled) return Error(kCanceled);
    }
    if (deadline && Context::Clock::now() >= *deadline) return Error(kDeadlineExceeded);
    return std::nullopt;
  }

  void Cancel() {
    std::list<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      callbacks.swap(on_done);
    }
    // Runs after mu is released: a callback may drop the last reference to a child, whose
    // destructor calls Forget on this scope and would deadlock on mu.
    for (auto& callback : callbacks) callback();
  }

  // Registers fn to run at cancellation; false when already cancelled.
  bool OnDone(std::list<std::function<void()>>::iterator* slot, std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (canceled) return false;
    on_done.push_back(std::move(fn));
    *slot = std::prev(on_done.end());
    return true;
  }

  void Forget(std::list<std::function<void()>>::iterator slot) {
    std::lock_guard lock(mu);
    // After cancellation the slot belongs to the list that Cancel swapped out, so it must not be
    // erased from on_done.
    if (!canceled) on_done.erase(slot);
  }
};

}  // namespace context_internal

using context_internal::State;

Context Context::Background() { return Context(); }

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  if (parent.state_) state->deadline = parent.state_->deadline;
  if (state->parent) {
    std::weak_ptr<State> weak = state;
    // OnDone tests and registers under one lock, so a parent cancelled meanwhile either runs this
    // callback or makes it return false. The weak pointer avoids an ownership cycle, since the
    // child already owns its parent.
    bool live = state->parent->OnDone(&state->parent_slot, [weak] {
      if (auto child = weak.lock()) child->Cancel();
    });
    state->registered_with_parent = live;
    if (!live) state->canceled = true;
  }
  Context child;
  child.state_ = state;
  child.values_ = parent.values_;
  std::weak_ptr<State> weak = state;
  return {child, [weak] {
            if (auto s = weak.lock()) s->Cancel();
          }};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  auto [child, cancel] = WithCancel(parent);
  auto deadline = Clock::now() + timeout;
  // With 1 s left on the parent, a timeout of 5 s keeps the 1 s deadline.
  if (!child.state_->deadline || deadline < *child.state_->deadline) child.state_->deadline = deadline;
  return {child, cancel};
}

Context Context::WithoutCancel() const {
  Context plain;
  plain.values_ = values_;
  return plain;
}

Context Context::WithValue(const void* key, std::shared_ptr<void> value) const {
  Context child = *this;
  child.values_ = std::make_shared<const context_internal::ValueNode>(
      context_internal::ValueNode{key, std::move(value), values_});
  return child;
}

std::shared_ptr<void> Context::Value(const void* key) const {
  for (auto node = values_; node; node = node->next) {
    // The newest node comes first, so a repeated key hides the older value.
    if (node->key == key) return node->value;
  }
  return nullptr;
}

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  return state_->Err();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

bool Context::Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   const std::function<bool()>& pred) const {
  if (pred()) return true;
  if (!state_) {
    cv.wait(lock, pred);
    return true;
  }
  // The condition can pass to another waiter while the lock is dropped for
  // the clean-up below, so it is only trusted once seen with the lock held.
  while (true) {
    bool satisfied = WaitOnce(lock, cv, pred);
    if (pred()) return true;
    if (!satisfied) return false;
  }
}

bool Context::WaitOnce(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       const std::function<bool()>& pred) const {
  // Every scope up the chain may cancel; wake the waiter from each of them. The
  // target outlives this call only as a dead flag, so a late callback is harmless.
  struct Target {
    std::mutex mu;
    bool alive = true;
    std::mutex* waiter_mu;
    std::condition_variable* cv;
  };
  auto target = std::make_shared<Target>();
  target->waiter_mu = lock.mutex();
  target->cv = &cv;
  struct Slot {
    State* state;
    std::list<std::function<void()>>::iterator it;
  };
  std::vector<Slot> slots;
  bool ended = false;
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    Slot slot{s, {}};
    bool live = s->OnDone(&slot.it, [target] {
      std::lock_guard guard(target->mu);
      if (!target->alive) return;
      // Taking the waiter's mutex before notifying closes the gap between its Err check and its
      // wait. It also means that a cancelling thread must not hold that mutex.
      std::lock_guard wake(*target->waiter_mu);
      target->cv->notify_all();
    });
    if (!live) {
      ended = true;
      break;
    }
    slots.push_back(slot);
  }
  bool satisfied = false;
  if (!ended) {
    auto deadline = state_->deadline;
    while (true) {
      if (pred()) {
        satisfied = true;
        break;
      }
      if (state_->Err()) break;
      if (deadline) {
        cv.wait_until(lock, *deadline);
      } else {
        cv.wait(lock);
      }
    }
  }
  // A callback may be running right now and needs the waiter's mutex.
  lock.unlock();
  {
    // Waits out a running callback. Later ones see the flag and leave the caller's mutex and cv
    // alone, which may be gone by then.
    std::lock_guard guard(target->mu);
    target->alive = false;
  }
  for (auto& slot : slots) slot.state->Forget(slot.it);
  lock.lock();
  return satisfied;
}

bool Context::Sleep(Clock::duration d) const {
  std::mutex mu;
  std::condition_variable cv;
  // Taken before WithTimeout computes its deadline, so a full sleep ends at or after until. With
  // 20 ms left on this context and d at 1 s, the wait ends early and the result is false.
  auto until = Clock::now() + d;
  auto [timed, cancel] = WithTimeout(*this, d);
  std::unique_lock lock(mu);
  timed.Wait(lock, cv, [] { return false; });
  cancel();
  return Clock::now() >= until && !Err();
}

}  // namespace platform
