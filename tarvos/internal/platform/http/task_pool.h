// The server's workers: threads started on demand up to a maximum and kept
// for reuse; a job waits in the queue while every thread is busy. A worker
// runs one whole request (or one tick of a parked stream) and is free again,
// so the maximum bounds requests served at once, not open connections.
// A thread that stays idle for a while ends, and the last one to end gives
// the allocator's free memory back: a quiet pool holds no thread, and no
// thread's own cache of freed blocks (which no trim reaches, and which after
// a crowd lie scattered over pages that are otherwise free). Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvos::platform::http::internal {

class TaskPool final {
 public:
  // Idle threads end soon after a peak: each holds its stack and its
  // allocator cache, which no trim reaches while it lives.
  explicit TaskPool(size_t max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(5));
  ~TaskPool();

  void enqueue(std::function<void()> fn);
  // Runs what is queued, then joins every thread.
  void shutdown();

  size_t Threads() const;

 private:
  void Work();
  // Joins the threads that ended for idling.
  void JoinRetired();

  const size_t max_threads_;
  const std::chrono::milliseconds idle_exit_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> retired_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace tarvos::platform::http::internal
