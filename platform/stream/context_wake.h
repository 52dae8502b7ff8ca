// Runs an action when a context ends: while a ContextWake lives, a helper
// thread waits for the context and then runs on_end once (at once, without a
// thread, when the context has already ended). Dropping the watch first means
// on_end never runs. The stream deadlines and the accept loops' eventfds are
// woken through it. Not copyable; drop it on the thread that made it.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/context/context.h"

namespace platform::stream {

class ContextWake {
 public:
  ContextWake(const Context& ctx, std::function<void()> on_end) {
    if (ctx.Done()) {
      on_end();
      return;
    }
    thread_ = std::thread([this, ctx, on_end = std::move(on_end)] {
      std::unique_lock lock(mu_);
      if (ctx.Wait(lock, cv_, [this] { return done_; })) return;
      on_end();
    });
  }
  ~ContextWake() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The on_end of an accept loop: one write to its eventfd (a full counter wakes
// all the same).
inline std::function<void()> WakeEventFd(int fd) {
  return [fd] {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
  };
}

}  // namespace platform::stream
