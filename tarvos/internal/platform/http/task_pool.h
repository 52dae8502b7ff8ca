// The server's workers: threads started on demand up to a maximum and kept
// for reuse; a job waits in the queue while every thread is busy. A worker
// runs one whole request (or one tick of a parked stream) and is free again,
// so the maximum bounds requests served at once, not open connections.
// Threads beyond a few that stay idle for a while end, so a peak's memory is
// given back; so is what the last requests left once none came for that
// while. Thread-safe.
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
  // Threads kept however long they idle.
  static constexpr size_t kKeptThreads = 8;

  // A peak's threads end soon after it: each holds its stack and its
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
  bool worked_ = false;  // a job ran since the last idle trim
  bool stop_ = false;
};

}  // namespace tarvos::platform::http::internal
