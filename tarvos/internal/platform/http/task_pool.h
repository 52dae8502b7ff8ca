// The server's task queue: one thread per open connection, started on demand
// up to a maximum and kept for reuse. A connection keeps its thread while it
// is open (an event stream for its whole life), so the maximum bounds the
// connections served at once; later ones wait in the queue. Thread-safe.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvos::platform::http::internal {

class TaskPool final : public httplib::TaskQueue {
 public:
  explicit TaskPool(size_t max_threads);
  ~TaskPool() override;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then joins every thread.
  void shutdown() override;

  size_t Threads() const;

 private:
  void Work();

  const size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

}  // namespace tarvos::platform::http::internal
