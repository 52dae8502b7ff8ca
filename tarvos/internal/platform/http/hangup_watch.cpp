/*
 * Waits on one thread for peers to close their sockets and turns each close into a call of the
 * callback armed on that socket's slot. Register files the slot under an id that the epoll event
 * carries back, so Loop looks it up by id and skips one that was forgotten. The watcher's mutex
 * guards the map, each slot's own mutex guards its callback, and callbacks run with neither held.
 */
#include "tarvos/internal/platform/http/hangup_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tarvos::platform::http::internal {

namespace {
// Slot ids start at 1, which leaves 0 free for the wake-up event.
constexpr uint64_t kWakeID = 0;
}  // namespace

HangupWatcher::HangupWatcher() : poll_(kWakeID) {
  thread_ = std::thread([this] { Loop(); });
}

HangupWatcher::~HangupWatcher() {
  // Loop returns only on the wake-up event, so the join would block forever without this call
  // before it.
  poll_.Wake();
  thread_.join();
}

std::shared_ptr<HangupWatcher::Slot> HangupWatcher::Register(int fd) {
  auto slot = std::make_shared<Slot>();
  // Held until the slot is in the map: a close reported at once makes Loop wait here instead of
  // missing the slot and losing the one-shot event.
  std::lock_guard lock(mu_);
  slot->id_ = next_id_++;
  epoll_event ev{};
  // Only the peer's close: readable data (the next request) is not a
  // hang-up. One-shot, so a closed peer is reported once, not on every wait.
  ev.events = EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = slot->id_;
  (void)::epoll_ctl(poll_.fd(), EPOLL_CTL_ADD, fd, &ev);
  slot->hung_up_ = all_gone_;
  slots_.emplace(slot->id_, slot);
  return slot;
}

void HangupWatcher::CancelAll() {
  // Copied so that the callbacks run without mu_ and may themselves call Register or Forget.
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mu_);
    all_gone_ = true;
    for (const auto& [id, slot] : slots_) slots.push_back(slot);
  }
  for (const auto& slot : slots) slot->HungUp();
}

void HangupWatcher::Forget(int fd, const std::shared_ptr<Slot>& slot) {
  ::epoll_ctl(poll_.fd(), EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard lock(mu_);
  slots_.erase(slot->id_);
}

void HangupWatcher::Slot::Arm(std::function<void()> on_hangup) {
  {
    // Test and store share one lock, so a hang-up is either seen here or finds the callback
    // stored.
    std::lock_guard lock(mu_);
    if (!hung_up_) {
      on_hangup_ = std::move(on_hangup);
      return;
    }
  }
  on_hangup();
}

void HangupWatcher::Slot::Disarm() {
  std::lock_guard lock(mu_);
  on_hangup_ = nullptr;
}

void HangupWatcher::Slot::HungUp() {
  std::function<void()> on_hangup;
  {
    std::lock_guard lock(mu_);
    hung_up_ = true;
    on_hangup = std::move(on_hangup_);
    on_hangup_ = nullptr;
  }
  if (on_hangup) on_hangup();
}

void HangupWatcher::Loop() {
  epoll_event events[64];
  while (true) {
    int n = ::epoll_wait(poll_.fd(), events, 64, -1);
    if (n < 0) continue;  // EINTR
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeID) return;
      if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) continue;
      std::shared_ptr<Slot> slot;
      {
        std::lock_guard lock(mu_);
        auto it = slots_.find(events[i].data.u64);
        if (it == slots_.end()) continue;  // forgotten meanwhile
        // The shared pointer keeps the slot alive should Forget erase it before HungUp runs.
        slot = it->second;
      }
      slot->HungUp();
    }
  }
}

}  // namespace tarvos::platform::http::internal
