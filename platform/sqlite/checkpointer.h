// Moves the write-ahead log back into the database file on a thread of its
// own over a second connection, so no commit pays for a checkpoint while every
// other caller queues behind it. The main connection's commit hook only wakes
// the thread; it checkpoints itself only when the log has grown far past the
// mark (the thread is stuck), so the log stays bounded. The thread also starts
// a log it copied whole over, which a steady stream of commits never lets the
// writer do. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/errors/error.h"

struct sqlite3;

namespace platform::sqlite {

class Checkpointer {
 public:
  // Log pages after which a checkpoint is due (the engine's own default).
  static constexpr int kDuePages = 1000;
  // Log pages after which a commit checkpoints itself.
  static constexpr int kInlinePages = 20 * kDuePages;

  // Opens the second connection to path and hooks the commits of main.
  static ::platform::Result<std::unique_ptr<Checkpointer>> Start(sqlite3* main, const std::string& path);
  // Unhooks main, stops and joins the thread, closes its connection. Call
  // while no one else uses main.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Checkpoints done by the thread so far.
  int64_t Runs() const;

 private:
  Checkpointer(sqlite3* main, sqlite3* own) : main_(main), own_(own) {}
  static int OnCommit(void* self, sqlite3* db, const char* name, int pages);
  void Loop();

  sqlite3* main_;
  sqlite3* own_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  int64_t runs_ = 0;
  // The log's length after the main connection's last commit.
  std::atomic<int> committed_pages_{0};
  std::thread thread_;
};

}  // namespace platform::sqlite
