// Prepared statements of one connection kept for reuse, keyed by their SQL
// text: preparing costs more than running most of the store's statements. A
// statement is marked taken while it runs, so one text in use twice at once
// (a cursor and a read inside its loop) gets a second statement, which is
// finalized when it comes back; beyond the capacity the least recently used
// idle one is finalized. Taking and giving back a kept statement allocates
// nothing: every command runs a score of them while the writer waits.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace platform::sqlite {

class StatementCache {
 public:
  explicit StatementCache(size_t capacity) : capacity_(capacity) {}
  ~StatementCache() { Clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // An idle statement for sql, reset and unbound, or nullptr.
  sqlite3_stmt* Take(std::string_view sql);
  // Resets stmt and keeps it for sql; finalizes it when an idle one for sql
  // is already kept or the cache is cleared.
  void Put(std::string_view sql, sqlite3_stmt* stmt);
  // Finalizes every idle statement; later Puts finalize at once.
  void Clear();
  // Finalizes every idle statement and keeps caching: after a schema change,
  // whose effect a kept statement shows only once it runs.
  void Flush();
  // How many times the cache was flushed: a reader's statements of an older
  // schema are flushed when it sees the writer's count move.
  uint64_t Flushes() const { return flushes_.load(); }
  size_t Size() const;
  // The texts of the idle statements, most recently used first: what the
  // connection has been running, for query-plan checks and profiling.
  std::vector<std::string> Texts() const;

  // Set by the connection's authorizer while a statement that changes the
  // schema is prepared; read and reset by whoever prepared it.
  void NoteSchemaChange() { schema_change_ = true; }
  bool TakeSchemaChange() { return std::exchange(schema_change_, false); }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool taken = false;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  const size_t capacity_;
  mutable std::mutex mu_;
  bool cleared_ = false;
  std::atomic<uint64_t> flushes_{0};
  // Only the connection's holder prepares, so no lock.
  bool schema_change_ = false;
  // Removes the least recently used idle entries beyond the capacity; their
  // statements go to out, to be finalized outside the lock.
  void EvictLocked(std::vector<sqlite3_stmt*>& out);

  std::list<Entry> recent_;  // most recently used first, taken ones included
  std::unordered_map<std::string_view, std::list<Entry>::iterator, TextHash, std::equal_to<>> by_text_;
};

}  // namespace platform::sqlite
