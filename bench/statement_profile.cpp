/*
 * Collects calls, time and virtual-machine steps per SQL text through SQLite's profile trace hook,
 * and prints two such sets next to each other. Start hooks OnTrace onto the connection the
 * database hands out, passing the profile itself as context; figures then add up in a map under a
 * mutex until Take removes them. Stop goes back through the remembered database to clear the hook,
 * so that database must still exist when Stop or the destructor runs.
 */
#include "bench/statement_profile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/context/context.h"
#include "platform/sqlite/database.h"

namespace bench {

namespace {

bool Trace(::platform::sqlite::Database& db, StatementProfile* self,
           int (*callback)(unsigned, void*, void*, void*)) {
  auto conn = db.Acquire(::platform::Context::Background());
  if (!conn) return false;
  sqlite3_trace_v2(conn->Raw(), self ? SQLITE_TRACE_PROFILE : 0, self ? callback : nullptr, self);
  return true;
}

}  // namespace

bool StatementProfile::Start(::platform::sqlite::Database& db) {
  db_ = &db;
  return Trace(db, this, &StatementProfile::OnTrace);
}

void StatementProfile::Stop() {
  if (db_ == nullptr) return;
  Trace(*db_, nullptr, nullptr);
  db_ = nullptr;
}

int StatementProfile::OnTrace(unsigned, void* self, void* stmt, void* ns) {
  auto* profile = static_cast<StatementProfile*>(self);
  auto* statement = static_cast<sqlite3_stmt*>(stmt);
  const char* sql = sqlite3_sql(statement);
  // The final 1 resets the statement's counter after reading it, so a prepared statement run again
  // reports only its new steps and the sum stays right.
  const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
  std::lock_guard lock(profile->mu_);
  // The key is the text as prepared, with its placeholders, so runs that differ only in bound
  // values share one entry.
  auto& f = profile->figures_[sql ? sql : "?"];
  ++f.calls;
  f.ns += *static_cast<sqlite3_int64*>(ns);
  f.steps += steps;
  return 0;
}

std::map<std::string, StatementProfile::Figures> StatementProfile::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(figures_, {});
}

void StatementProfile::PrintSideBySide(const std::map<std::string, Figures>& a, const std::map<std::string, Figures>& b,
                                       size_t top) {
  std::vector<std::pair<std::string, Figures>> rows(b.begin(), b.end());
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.second.ns > y.second.ns; });
  std::printf("%8s %8s %9s %9s %9s %9s  statement (top %zu by time in the second run)\n", "calls a", "calls b",
              "us/call a", "us/call b", "steps a", "steps b", top);
  for (size_t i = 0; i < rows.size() && i < top; ++i) {
    const auto& [sql, fb] = rows[i];
    // A statement absent from the first run keeps zeros here, and per turns zero calls into 0.0
    // instead of dividing by zero.
    Figures fa;
    if (auto it = a.find(sql); it != a.end()) fa = it->second;
    auto per = [](int64_t total, int64_t calls) { return calls > 0 ? static_cast<double>(total) / calls : 0.0; };
    std::string text = sql.substr(0, 150);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::printf("%8lld %8lld %9.1f %9.1f %9.0f %9.0f  %s\n", static_cast<long long>(fa.calls),
                static_cast<long long>(fb.calls), per(fa.ns, fa.calls) / 1000, per(fb.ns, fb.calls) / 1000,
                per(fa.steps, fa.calls), per(fb.steps, fb.calls), text.c_str());
  }
}

}  // namespace bench
