// Notices that a client went away while its request's handler runs, so the
// request's context can end at once (a stream waiting for its next tick, a
// statement still running). One thread polls every watched socket for the
// peer's close; a new watch wakes it. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarvos::platform::http::internal {

class HangupWatcher {
 public:
  HangupWatcher();
  ~HangupWatcher();
  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;

  // Calls on_hangup once (on the watcher's thread) when the peer of fd
  // closes or resets the connection. fd must stay open until Unwatch.
  uint64_t Watch(int fd, std::function<void()> on_hangup);
  // After Unwatch the callback no longer runs, unless it is running already.
  void Unwatch(uint64_t id);

 private:
  struct Entry {
    int fd;
    std::function<void()> on_hangup;
  };
  void Loop();
  void Wake();

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 1;
  bool stop_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace tarvos::platform::http::internal
