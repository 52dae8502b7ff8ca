// Query results: Row (a single-row read, its error deferred to Scan, as the
// store expects) and Rows (a cursor). Scan targets: std::string, int64_t, int,
// bool (true only for 1), double, Value, and std::optional of the first four
// for nullable columns; NULL into a plain target is an error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/sqlite/value.h"

struct sqlite3_stmt;

namespace platform::sqlite {

class StatementCache;

// A single-row read that found no row.
inline constexpr ::platform::Sentinel kNoRows{"sql: no rows in result set"};

namespace rows_internal {
::platform::Status ScanOne(const Value& value, std::string& out);
::platform::Status ScanOne(const Value& value, int64_t& out);
::platform::Status ScanOne(const Value& value, int& out);
::platform::Status ScanOne(const Value& value, bool& out);
::platform::Status ScanOne(const Value& value, double& out);
::platform::Status ScanOne(const Value& value, Value& out);
::platform::Status ScanOne(const Value& value, std::optional<std::string>& out);
::platform::Status ScanOne(const Value& value, std::optional<int64_t>& out);
::platform::Status ScanOne(const Value& value, std::optional<int>& out);
::platform::Status ScanOne(const Value& value, std::optional<bool>& out);
::platform::Status ScanOne(const Value& value, std::optional<double>& out);

template <class... T>
::platform::Status ScanAll(const std::vector<Value>& row, T&... dests) {
  if (row.size() != sizeof...(T)) {
    return ::platform::Fail("sql: expected " + std::to_string(row.size()) +
                            " destination arguments in Scan, not " + std::to_string(sizeof...(T)));
  }
  ::platform::Status status;
  size_t i = 0;
  ((status ? (status = ScanOne(row[i++], dests), 0) : 0), ...);
  return status;
}
}  // namespace rows_internal

class Row {
 public:
  explicit Row(::platform::Result<std::vector<Value>> result) : result_(std::move(result)) {}

  template <class... T>
  ::platform::Status Scan(T&... dests) const {
    if (!result_) return std::unexpected(result_.error());
    return rows_internal::ScanAll(*result_, dests...);
  }
  // The error a Scan would report, without scanning.
  std::optional<::platform::Error> Err() const {
    if (result_) return std::nullopt;
    return result_.error();
  }

 private:
  ::platform::Result<std::vector<Value>> result_;
};

class Rows {
 public:
  // Takes ownership of stmt; lease keeps the connection while the cursor lives.
  // With a cache, stmt goes back to it under sql when the cursor ends.
  Rows(sqlite3_stmt* stmt, std::shared_ptr<void> lease, ::platform::Context ctx, StatementCache* cache = nullptr,
       std::string sql = {});
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&&) = delete;
  ~Rows();

  // Moves to the next row; false at the end or on failure (see Err).
  bool Next();
  const std::vector<Value>& Current() const { return current_; }
  template <class... T>
  ::platform::Status Scan(T&... dests) const {
    return rows_internal::ScanAll(current_, dests...);
  }
  ::platform::Status Err() const;
  // The result's column names; read them before the first Next, which ends
  // the cursor when there is no row (empty afterwards).
  std::vector<std::string> Columns() const;
  // Ends the cursor and gives the connection back.
  void Close();

 private:
  sqlite3_stmt* stmt_;
  StatementCache* cache_;
  std::string sql_;
  std::shared_ptr<void> lease_;
  ::platform::Context ctx_;
  std::vector<Value> current_;
  std::optional<::platform::Error> err_;
};

namespace rows_internal {
// Steps stmt with ctx able to interrupt it; returns the engine's result code.
int Step(sqlite3_stmt* stmt, const ::platform::Context& ctx);
std::vector<Value> ReadRow(sqlite3_stmt* stmt);
}  // namespace rows_internal

}  // namespace platform::sqlite
