/*
 * Registers an eventfd in an epoll set at construction, so a write from another thread ends a wait
 * on the set.
 */
#include "tarvos/internal/platform/http/wakeable_epoll.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvos::platform::http::internal {

WakeableEpoll::WakeableEpoll(uint64_t wake_id) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A constructor that throws runs no destructor, so the first descriptor is closed here.
  if (wake_fd_ < 0) {
    ::close(epoll_fd_);
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = wake_id;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake);
}

WakeableEpoll::~WakeableEpoll() {
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

void WakeableEpoll::Wake() {
  uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeableEpoll::Drain() {
  // The registration is level-triggered: the event repeats until this read resets the counter,
  // which covers several wakes at once.
  uint64_t count = 0;
  (void)::read(wake_fd_, &count, sizeof count);
}

}  // namespace tarvos::platform::http::internal
