#include "platform/sqlite/checkpointer.h"

#include <sqlite3.h>

namespace platform::sqlite {

using ::platform::Error;
using ::platform::Fail;

::platform::Result<std::unique_ptr<Checkpointer>> Checkpointer::Start(sqlite3* main, const std::string& path) {
  sqlite3* own = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    // The same durability as the main connection's own checkpoints.
    rc = sqlite3_exec(own, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    Error err(std::string("sqlite checkpointer: ") + (own ? sqlite3_errmsg(own) : "out of memory"));
    sqlite3_close_v2(own);
    return Fail(err);
  }
  std::unique_ptr<Checkpointer> self(new Checkpointer(main, own));
  self->thread_ = std::thread([raw = self.get()] { raw->Loop(); });
  // Replaces the engine's automatic checkpoint on the main connection.
  sqlite3_wal_hook(main, &Checkpointer::OnCommit, self.get());
  return self;
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_hook(main_, nullptr, nullptr);
  // The hook is gone; give the main connection its own checkpoints back.
  sqlite3_wal_autocheckpoint(main_, kDuePages);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  sqlite3_close_v2(own_);
}

int Checkpointer::OnCommit(void* arg, sqlite3* db, const char* name, int pages) {
  auto* self = static_cast<Checkpointer*>(arg);
  self->committed_pages_.store(pages, std::memory_order_relaxed);
  if (pages >= kInlinePages) {
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);  // best effort
  } else if (pages >= kDuePages) {
    {
      std::lock_guard lock(self->mu_);
      self->due_ = true;
    }
    self->wake_.notify_one();
  }
  return SQLITE_OK;
}

void Checkpointer::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return due_ || stop_; });
    if (stop_) return;
    due_ = false;
    lock.unlock();
    // Passive: copies what no reader still needs and never blocks a writer;
    // a busy answer just means the next commit asks again.
    int log = 0;
    int copied = 0;
    (void)sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    // A copied log starts over only when a writer begins after the copy and
    // before the next commit; commits that follow each other faster than the
    // copies never leave that moment, and the log grew to the inline mark,
    // where a commit paid for a checkpoint while everyone waited. So the
    // thread restarts it, when no commit came since the copy: there is
    // nothing left to copy while it holds the write lock for that moment,
    // and with no busy handler here it waits for no one (a writer or reader
    // in the log makes it a no-op).
    if (log > 0 && copied == log && committed_pages_.load(std::memory_order_relaxed) == log) {
      (void)sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    }
    lock.lock();
    ++runs_;
  }
}

int64_t Checkpointer::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace platform::sqlite
