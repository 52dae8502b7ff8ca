// An epoll set with an eventfd already in it, so another thread can wake the
// one waiting in it. The connections' loop and the hang-up watch each own one.
#pragma once

#include <cstdint>

namespace tarvos::platform::http::internal {

class WakeableEpoll {
 public:
  // The wake event arrives with data.u64 == wake_id. Throws std::system_error
  // when the kernel refuses either descriptor.
  explicit WakeableEpoll(uint64_t wake_id);
  ~WakeableEpoll();
  WakeableEpoll(const WakeableEpoll&) = delete;
  WakeableEpoll& operator=(const WakeableEpoll&) = delete;

  int fd() const { return epoll_fd_; }
  void Wake();
  // Empties the wake counter after its event.
  void Drain();

 private:
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace tarvos::platform::http::internal
