// Notices that a client went away while its request's handler runs, so the
// request's context can end at once (a stream waiting for its next tick, a
// statement still running). A connection's socket is registered once, for
// its whole life; each request then only arms and disarms its slot, which
// costs no system call. One thread waits in epoll for the peers' closes.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include "tarvos/internal/platform/http/wakeable_epoll.h"

namespace tarvos::platform::http::internal {

class HangupWatcher {
 public:
  HangupWatcher();
  ~HangupWatcher();
  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;

  // One watched connection; armed, it calls its callback once when the
  // peer closes or resets the connection.
  class Slot {
   public:
    // Calls on_hangup at once (on this thread) when the peer has gone
    // already, else once on the watcher's thread when it goes.
    void Arm(std::function<void()> on_hangup);
    // After Disarm the callback no longer runs, unless it is running already.
    void Disarm();

   private:
    friend class HangupWatcher;
    void HungUp();
    std::mutex mu_;
    std::function<void()> on_hangup_;
    bool hung_up_ = false;
    uint64_t id_ = 0;
  };

  // Registers fd, which must stay open until Forget. Should the kernel
  // refuse to watch it, only CancelAll reaches its slot.
  std::shared_ptr<Slot> Register(int fd);
  void Forget(int fd, const std::shared_ptr<Slot>& slot);
  // As if every peer had gone: runs every armed callback now, and any later
  // Arm's at once. For a server that gave up waiting for its requests.
  void CancelAll();

 private:
  void Loop();

  WakeableEpoll poll_;
  std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<Slot>> slots_;
  uint64_t next_id_ = 1;
  bool all_gone_ = false;
  std::thread thread_;
};

}  // namespace tarvos::platform::http::internal
