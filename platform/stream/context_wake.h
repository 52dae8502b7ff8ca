// Wakes a poll on an eventfd when a context ends: while a ContextWake lives, a
// helper thread waits for the context and then writes to the eventfd. Used by
// the accept loops, which block in poll rather than on a stream's deadline.
// Not copyable; drop it on the thread that made it.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/context/context.h"

namespace platform::stream {

class ContextWake {
 public:
  ContextWake(const Context& ctx, int wake_fd) {
    thread_ = std::thread([this, ctx, wake_fd] {
      std::unique_lock lock(mu_);
      if (ctx.Wait(lock, cv_, [this] { return done_; })) return;
      uint64_t one = 1;
      (void)!write(wake_fd, &one, sizeof(one));  // a full counter wakes all the same
    });
  }
  ~ContextWake() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace platform::stream
