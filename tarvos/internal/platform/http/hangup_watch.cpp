#include "tarvos/internal/platform/http/hangup_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tarvos::platform::http::internal {

HangupWatcher::HangupWatcher() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread([this] { Loop(); });
}

HangupWatcher::~HangupWatcher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  Wake();
  thread_.join();
  ::close(wake_fd_);
}

void HangupWatcher::Wake() {
  uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

uint64_t HangupWatcher::Watch(int fd, std::function<void()> on_hangup) {
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    entries_.emplace(id, Entry{fd, std::move(on_hangup)});
  }
  Wake();
  return id;
}

void HangupWatcher::Unwatch(uint64_t id) {
  // No wake-up: the socket's own close (the server shuts it down before
  // closing) wakes the poll, and every round rebuilds the set.
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

void HangupWatcher::Loop() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  while (true) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      for (const auto& [id, entry] : entries_) {
        // Only the peer's close: readable data (a pipelined request) is not a hang-up.
        fds.push_back(pollfd{entry.fd, POLLRDHUP, 0});
        ids.push_back(id);
      }
    }
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      uint64_t drained;
      while (::read(wake_fd_, &drained, sizeof drained) > 0) {
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
      std::function<void()> on_hangup;
      {
        std::lock_guard lock(mu_);
        auto it = entries_.find(ids[i]);
        if (it == entries_.end()) continue;
        on_hangup = std::move(it->second.on_hangup);
        entries_.erase(it);
      }
      on_hangup();
    }
  }
}

}  // namespace tarvos::platform::http::internal
