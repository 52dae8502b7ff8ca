#include "tarvos/internal/platform/http/task_pool.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "tarvos/internal/platform/memory/memory.h"

namespace tarvos::platform::http::internal {

TaskPool::TaskPool(size_t max_threads, std::chrono::milliseconds idle_exit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_exit_(idle_exit) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::enqueue(std::function<void()> fn) {
  JoinRetired();
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(fn));
  // A waiting thread takes it; otherwise start one while below the maximum.
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for a running one.
    }
  }
  ready_.notify_one();
}

void TaskPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (auto& t : threads) t.join();
  JoinRetired();
}

size_t TaskPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void TaskPool::JoinRetired() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mu_);
    retired.swap(retired_);
  }
  for (auto& t : retired) t.join();
}

void TaskPool::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    bool woken = ready_.wait_for(lock, idle_exit_, [&] { return !jobs_.empty() || stop_; });
    --idle_;
    if (!woken) {
      // Hand our own handle to whoever joins next; we only return from here.
      auto self = std::find_if(threads_.begin(), threads_.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      if (self == threads_.end()) continue;  // being shut down: the joiner has it
      // Threads that retired before us are past their last step: joining
      // them now frees their stacks, so at most one ended thread's stack
      // waits for a join.
      std::vector<std::thread> before;
      before.swap(retired_);
      auto mine = std::make_shared<std::thread>(std::move(*self));
      threads_.erase(self);
      bool trim_here = false;
      if (!threads_.empty()) {
        retired_.push_back(std::move(*mine));
      } else {
        // The pool is quiet: what its jobs allocated goes back to the system
        // instead of staying in the allocator's free lists. This thread's
        // own cache of freed blocks reaches those lists only as it ends, so
        // a short thread of its own joins it first.
        try {
          retired_.emplace_back([mine] {
            mine->join();
            memory::Trim();
          });
        } catch (const std::system_error&) {
          retired_.push_back(std::move(*mine));
          trim_here = true;
        }
      }
      lock.unlock();
      for (auto& t : before) t.join();
      if (trim_here) memory::Trim();
      return;
    }
    if (jobs_.empty()) return;  // stopping with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace tarvos::platform::http::internal
