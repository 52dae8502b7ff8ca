/*
 * Passes one click at a time between threads: a mutex guards three flags, and a condition variable
 * wakes whoever waits for a click, a waiter or the close.
 */
#include "velmira/tray/tray.h"

namespace velmira::tray {

bool ClickQueue::Offer() {
  std::lock_guard lock(mu_);
  if (closed_ || !waiting_ || pending_) return false;
  pending_ = true;
  cv_.notify_all();
  return true;
}

bool ClickQueue::Wait() {
  std::unique_lock lock(mu_);
  waiting_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_ || closed_; });
  waiting_ = false;
  // Closing wins over a click already pending, which is then lost.
  if (closed_) return false;
  pending_ = false;
  return true;
}

void ClickQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool ClickQueue::AwaitWaiter() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return (waiting_ && !pending_) || closed_; });
  return !closed_;
}

}  // namespace velmira::tray
