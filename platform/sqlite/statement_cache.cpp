/*
 * Lends out prepared statements by SQL text and keeps the returned ones for reuse, in a list
 * ordered by last use with a map pointing into it. A lent entry stays listed but marked, so it is
 * neither lent twice nor evicted. Put and Flush collect statements under the lock and finalize
 * them after releasing it.
 */
#include "platform/sqlite/statement_cache.h"

#include <sqlite3.h>

#include <algorithm>

namespace platform::sqlite {

sqlite3_stmt* StatementCache::Take(std::string_view sql) {
  std::lock_guard lock(mu_);
  auto found = by_text_.find(sql);
  // A text whose statement is already lent out looks like a miss, so the caller has to prepare its
  // own.
  if (found == by_text_.end() || found->second->taken) return nullptr;
  found->second->taken = true;
  // Splicing moves the node without invalidating iterators, so the map entry still points at it.
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->stmt;
}

void StatementCache::Put(std::string_view sql, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  // A reset statement holds no read snapshot; cleared bindings free big texts.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::vector<sqlite3_stmt*> finalize;
  {
    std::lock_guard lock(mu_);
    auto found = by_text_.find(sql);
    if (found != by_text_.end() && found->second->stmt == stmt) {
      found->second->taken = false;
    } else if (found != by_text_.end() || cleared_ || capacity_ == 0) {
      finalize.push_back(stmt);  // a second one for the text, or nothing is kept
    } else {
      recent_.push_front(Entry{std::string(sql), stmt});
      by_text_.emplace(recent_.front().sql, recent_.begin());
      EvictLocked(finalize);
    }
  }
  for (sqlite3_stmt* s : finalize) sqlite3_finalize(s);
}

// Walks from the oldest entry and skips lent ones, so the list can stay over capacity. With
// capacity 2 and A, B, C from newest to oldest, C lent, B goes.
void StatementCache::EvictLocked(std::vector<sqlite3_stmt*>& out) {
  for (auto it = recent_.end(); recent_.size() > capacity_ && it != recent_.begin();) {
    --it;
    if (it->taken) continue;
    out.push_back(it->stmt);
    by_text_.erase(it->sql);
    it = recent_.erase(it);
  }
}

void StatementCache::Clear() {
  {
    std::lock_guard lock(mu_);
    // Set before the flush, so a statement returned after it is finalized instead of becoming a
    // new entry.
    cleared_ = true;
  }
  Flush();
}

// A taken statement is forgotten here and comes back as a new entry.
void StatementCache::Flush() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mu_);
    by_text_.clear();
    all.swap(recent_);
  }
  ++flushes_;
  for (auto& entry : all) {
    // A lent statement still belongs to its borrower, whose later Put settles it.
    if (!entry.taken) sqlite3_finalize(entry.stmt);
  }
}

size_t StatementCache::Size() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::ranges::count(recent_, false, &Entry::taken));
}

std::vector<std::string> StatementCache::Texts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(recent_.size());
  for (const Entry& e : recent_) {
    if (!e.taken) out.push_back(e.sql);
  }
  return out;
}

}  // namespace platform::sqlite
