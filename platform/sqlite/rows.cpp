/*
 * Steps a prepared statement and copies its cells out of SQLite into Values, which the scan
 * functions then convert to the caller's types. Rows::Next runs Step, stores the row through
 * ReadRow, and at the end or on an error closes the cursor itself. Close must give up the
 * statement before the lease, since both belong to the same connection. Conversions touch only
 * copied Values, so a row already read stays scannable after the cursor has closed.
 */
#include "platform/sqlite/rows.h"

#include <sqlite3.h>

#include <cmath>

#include "platform/sqlite/statement_cache.h"

namespace platform::sqlite {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Status;

namespace rows_internal {
namespace {

// SQLite calls this from inside a running step; a nonzero result makes that step stop with
// SQLITE_INTERRUPT.
int InterruptWhenDone(void* arg) {
  auto* ctx = static_cast<const ::platform::Context*>(arg);
  return ctx->Done() ? 1 : 0;
}

const char* TypeName(const Value& value) {
  switch (value.index()) {
    case 0: return "NULL";
    case 1: return "int64";
    case 2: return "float64";
    default: return "string";
  }
}

Status Unsupported(const Value& value, const char* target) {
  return Fail(std::string("sql: Scan error: converting ") + TypeName(value) + " to " + target +
              " is unsupported");
}

// The whole text must be a number: "12" gives 12, while "12x" stops after 2 of 3 characters and
// fails. std::stoll throws on empty or out-of-range text, which the catch turns into the same
// error. On failure out keeps its old value.
Status ParseInt(const std::string& text, int64_t& out) {
  try {
    size_t used = 0;
    long long parsed = std::stoll(text, &used);
    if (used != text.size()) return Fail("sql: Scan error: invalid integer " + text);
    out = parsed;
    return {};
  } catch (...) {
    return Fail("sql: Scan error: invalid integer " + text);
  }
}

// NULL empties the optional and counts as success. Other values go through a temporary, so a
// failed conversion leaves out as it was.
template <class T>
Status ScanOptional(const Value& value, std::optional<T>& out) {
  if (std::holds_alternative<std::nullptr_t>(value)) {
    out.reset();
    return {};
  }
  T inner{};
  auto status = ScanOne(value, inner);
  if (!status) return status;
  out = std::move(inner);
  return {};
}

}  // namespace

Status ScanOne(const Value& value, std::string& out) {
  if (auto* text = std::get_if<std::string>(&value)) {
    out = *text;
  } else if (auto* number = std::get_if<int64_t>(&value)) {
    out = std::to_string(*number);
  } else if (auto* real = std::get_if<double>(&value)) {
    out = std::to_string(*real);
  } else {
    return Unsupported(value, "string");
  }
  return {};
}

Status ScanOne(const Value& value, int64_t& out) {
  if (auto* number = std::get_if<int64_t>(&value)) {
    out = *number;
    return {};
  }
  if (auto* real = std::get_if<double>(&value)) {
    // Only whole reals convert: 3.0 becomes 3, 3.5 is refused rather than rounded.
    if (std::trunc(*real) != *real) return Unsupported(value, "int64");
    out = static_cast<int64_t>(*real);
    return {};
  }
  if (auto* text = std::get_if<std::string>(&value)) return ParseInt(*text, out);
  return Unsupported(value, "int64");
}

Status ScanOne(const Value& value, int& out) {
  int64_t wide = 0;
  auto status = ScanOne(value, wide);
  if (!status) return status;
  out = static_cast<int>(wide);
  return {};
}

// Goes through the int64 conversion, so the text "1" is true as well, 0 and 2 are both false, and
// text that is no integer is an error.
Status ScanOne(const Value& value, bool& out) {
  int64_t number = 0;
  auto status = ScanOne(value, number);
  if (!status) return status;
  out = number == 1;
  return {};
}

// Unlike the integer targets, this one does not parse text; a string cell is an error.
Status ScanOne(const Value& value, double& out) {
  if (auto* real = std::get_if<double>(&value)) {
    out = *real;
  } else if (auto* number = std::get_if<int64_t>(&value)) {
    out = static_cast<double>(*number);
  } else {
    return Unsupported(value, "float64");
  }
  return {};
}

Status ScanOne(const Value& value, Value& out) {
  out = value;
  return {};
}

Status ScanOne(const Value& value, std::optional<std::string>& out) { return ScanOptional(value, out); }
Status ScanOne(const Value& value, std::optional<int64_t>& out) { return ScanOptional(value, out); }
Status ScanOne(const Value& value, std::optional<int>& out) { return ScanOptional(value, out); }
Status ScanOne(const Value& value, std::optional<bool>& out) { return ScanOptional(value, out); }
Status ScanOne(const Value& value, std::optional<double>& out) { return ScanOptional(value, out); }

int Step(sqlite3_stmt* stmt, const ::platform::Context& ctx) {
  sqlite3* db = sqlite3_db_handle(stmt);
  // The progress handler is asked only about every 1000 engine instructions, so a short statement
  // could finish without noticing an ended context; this check catches that before it starts.
  if (ctx.Done()) return SQLITE_INTERRUPT;
  sqlite3_progress_handler(db, 1000, InterruptWhenDone, const_cast<::platform::Context*>(&ctx));
  int rc = sqlite3_step(stmt);
  // The handler belongs to the connection and points at this ctx, so it must go before another
  // user steps a statement there.
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  return rc;
}

std::vector<Value> ReadRow(sqlite3_stmt* stmt) {
  int n = sqlite3_column_count(stmt);
  std::vector<Value> row;
  row.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, i))); break;
      case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, i)); break;
      case SQLITE_NULL: row.emplace_back(nullptr); break;
      default: {
        // Text and blobs are both copied as raw bytes, with the length taken from the engine, so
        // embedded zero bytes survive. A zero-length blob comes back as a null pointer, hence the
        // fallback below.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
        int size = sqlite3_column_bytes(stmt, i);
        row.emplace_back(std::string(data ? data : "", static_cast<size_t>(size)));
      }
    }
  }
  return row;
}

}  // namespace rows_internal

Rows::Rows(sqlite3_stmt* stmt, std::shared_ptr<void> lease, ::platform::Context ctx, StatementCache* cache,
           std::string sql)
    : stmt_(stmt), cache_(cache), sql_(std::move(sql)), lease_(std::move(lease)), ctx_(std::move(ctx)) {}

Rows::Rows(Rows&& other) noexcept
    : stmt_(other.stmt_),
      cache_(other.cache_),
      sql_(std::move(other.sql_)),
      lease_(std::move(other.lease_)),
      ctx_(std::move(other.ctx_)),
      current_(std::move(other.current_)),
      err_(std::move(other.err_)) {
  // Only one object may hand back the statement; with null here, the moved-from cursor's
  // destructor leaves it alone.
  other.stmt_ = nullptr;
}

Rows::~Rows() { Close(); }

// May be called repeatedly: the second call finds no statement and an empty lease.
void Rows::Close() {
  if (stmt_ != nullptr) {
    // Before the lease goes: the connection is still ours.
    if (cache_ != nullptr) {
      cache_->Put(sql_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
  }
  lease_.reset();
}

bool Rows::Next() {
  if (stmt_ == nullptr) return false;
  int rc = rows_internal::Step(stmt_, ctx_);
  if (rc == SQLITE_ROW) {
    current_ = rows_internal::ReadRow(stmt_);
    return true;
  }
  if (rc != SQLITE_DONE) {
    // The context's own error is preferred to the engine's plain interrupt message. Either must be
    // taken before Close, which gives up the statement needed to reach the connection.
    if (rc == SQLITE_INTERRUPT && ctx_.Err()) {
      err_ = *ctx_.Err();
    } else {
      err_ = Error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
  }
  // Frees the connection as soon as the rows run out, without waiting for the destructor. Later
  // Next calls return false and err_ stays readable.
  Close();
  return false;
}

std::vector<std::string> Rows::Columns() const {
  std::vector<std::string> names;
  if (stmt_ == nullptr) return names;
  int n = sqlite3_column_count(stmt_);
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

Status Rows::Err() const {
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace platform::sqlite
