#include "platform/sqlite/statement_cache.h"

#include <sqlite3.h>

namespace platform::sqlite {

sqlite3_stmt* StatementCache::Take(std::string_view sql) {
  std::lock_guard lock(mu_);
  auto found = by_text_.find(sql);
  if (found == by_text_.end()) return nullptr;
  sqlite3_stmt* stmt = found->second->stmt;
  recent_.erase(found->second);
  by_text_.erase(found);
  return stmt;
}

void StatementCache::Put(std::string_view sql, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  // A reset statement holds no read snapshot; cleared bindings free big texts.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  sqlite3_stmt* evicted = stmt;
  {
    std::lock_guard lock(mu_);
    if (!cleared_ && capacity_ > 0 && !by_text_.contains(sql)) {
      recent_.push_front(Entry{std::string(sql), stmt});
      by_text_.emplace(recent_.front().sql, recent_.begin());
      evicted = nullptr;
      if (recent_.size() > capacity_) {
        evicted = recent_.back().stmt;
        by_text_.erase(recent_.back().sql);
        recent_.pop_back();
      }
    }
  }
  sqlite3_finalize(evicted);
}

void StatementCache::Clear() {
  {
    std::lock_guard lock(mu_);
    cleared_ = true;
  }
  Flush();
}

void StatementCache::Flush() {
  std::list<Entry> idle;
  {
    std::lock_guard lock(mu_);
    by_text_.clear();
    idle.swap(recent_);
  }
  ++flushes_;
  for (auto& entry : idle) sqlite3_finalize(entry.stmt);
}

size_t StatementCache::Size() const {
  std::lock_guard lock(mu_);
  return recent_.size();
}

std::vector<std::string> StatementCache::Texts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(recent_.size());
  for (const Entry& e : recent_) out.push_back(e.sql);
  return out;
}

}  // namespace platform::sqlite
