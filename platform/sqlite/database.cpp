#include "platform/sqlite/database.h"

#include <sqlite3.h>

namespace platform::sqlite {

using ::platform::Fail;

Error EngineError(sqlite3* db) {
  if (db == nullptr) return Error("sqlite: out of memory");
  return Error(sqlite3_errmsg(db));
}

namespace {

Status Bind(sqlite3_stmt* stmt, std::span<const Arg> args, size_t& next) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    if (next >= args.size()) {
      return Fail("sql: expected " + std::to_string(count) + " arguments, got " +
                  std::to_string(args.size()));
    }
    const Value& value = args[next++].value();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (auto* number = std::get_if<int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, i, *number);
    } else if (auto* real = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, i, *real);
    } else {
      const auto& text = std::get<std::string>(value);
      rc = sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return Fail(EngineError(sqlite3_db_handle(stmt)));
  }
  return {};
}

Error StepError(sqlite3* db, int rc, const Context& ctx) {
  if (rc == SQLITE_INTERRUPT && ctx.Err()) return *ctx.Err();
  return EngineError(db);
}

struct StmtGuard {
  sqlite3_stmt* stmt = nullptr;
  ~StmtGuard() { sqlite3_finalize(stmt); }
};

Result<int64_t> ExecOn(sqlite3* db, const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (db == nullptr) return Fail("sql: connection is closed");
  if (auto err = ctx.Err()) return Fail(*err);
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  size_t next = 0;
  int64_t changed = 0;
  while (cursor < end) {
    StmtGuard guard;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &guard.stmt, &tail);
    if (rc != SQLITE_OK) return Fail(EngineError(db));
    cursor = tail;
    if (guard.stmt == nullptr) continue;  // only white space or comments left
    if (auto bound = Bind(guard.stmt, args, next); !bound) return Fail(bound.error());
    while ((rc = rows_internal::Step(guard.stmt, ctx)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return Fail(StepError(db, rc, ctx));
    changed = sqlite3_changes64(db);
  }
  return changed;
}

Result<sqlite3_stmt*> Prepare(sqlite3* db, const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  if (db == nullptr) return Fail("sql: connection is closed");
  if (auto err = ctx.Err()) return Fail(*err);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(EngineError(db));
  if (stmt == nullptr) return Fail("sql: empty query");
  size_t next = 0;
  if (auto bound = Bind(stmt, args, next); !bound) {
    sqlite3_finalize(stmt);
    return Fail(bound.error());
  }
  return stmt;
}

Row QueryRowOn(sqlite3* db, const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto stmt = Prepare(db, ctx, sql, args);
  if (!stmt) return Row(Fail(stmt.error()));
  StmtGuard guard{*stmt};
  int rc = rows_internal::Step(guard.stmt, ctx);
  if (rc == SQLITE_ROW) return Row(rows_internal::ReadRow(guard.stmt));
  if (rc == SQLITE_DONE) return Row(Fail(Error(kNoRows)));
  return Row(Fail(StepError(db, rc, ctx)));
}

}  // namespace

// --- Conn ---

Conn::Conn(Conn&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Conn::~Conn() { Release(); }

void Conn::Release() {
  if (db_ != nullptr) {
    db_->Give();
    db_ = nullptr;
  }
}

sqlite3* Conn::Raw() const { return db_ ? db_->db_ : nullptr; }

Result<int64_t> Conn::ExecContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  return ExecOn(Raw(), ctx, sql, args);
}

Result<Rows> Conn::QueryContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto stmt = Prepare(Raw(), ctx, sql, args);
  if (!stmt) return Fail(stmt.error());
  return Rows(*stmt, nullptr, ctx);
}

Row Conn::QueryRowContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  return QueryRowOn(Raw(), ctx, sql, args);
}

// --- Database ---

Result<std::unique_ptr<Database>> Database::OpenRaw(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = EngineError(db);
    sqlite3_close_v2(db);
    return Fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Database>(new Database(db, path));
}

Database::~Database() { Close(); }

void Database::Close() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !busy_; });
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Conn> Database::Acquire(const Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  std::unique_lock lock(mu_);
  if (!ctx.Wait(lock, cv_, [&] { return !busy_; })) return Fail(ctx.Err().value_or(Error(::platform::kCanceled)));
  if (db_ == nullptr) return Fail("sql: database is closed");
  busy_ = true;
  return Conn(this);
}

void Database::Give() {
  {
    std::lock_guard lock(mu_);
    busy_ = false;
  }
  cv_.notify_all();
}

Result<int64_t> Database::ExecContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto conn = Acquire(ctx);
  if (!conn) return Fail(conn.error());
  return conn->ExecContext(ctx, sql, args);
}

Result<Rows> Database::QueryContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto conn = Acquire(ctx);
  if (!conn) return Fail(conn.error());
  auto stmt = Prepare(conn->Raw(), ctx, sql, args);
  if (!stmt) return Fail(stmt.error());
  // The cursor keeps the connection until it is closed.
  auto lease = std::make_shared<Conn>(std::move(*conn));
  return Rows(*stmt, std::move(lease), ctx);
}

Row Database::QueryRowContext(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
  auto conn = Acquire(ctx);
  if (!conn) return Row(Fail(conn.error()));
  return conn->QueryRowContext(ctx, sql, args);
}

}  // namespace platform::sqlite
