// The SQLite store: one Repository over the single-connection handle. This
// header holds what every store method shares: the executor choice (the open
// transaction of the context, else the plain handle), the stored time text,
// and the mapping of engine errors to the domain's sentinels. Stateless; one
// instance serves every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {

using ::platform::Context;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;
using TimePoint = ::platform::clock::TimePoint;

// What every area store of the Repository shares: the handle and the choice
// of executor. Area stores derive from it and implement one port each.
class StoreBase {
 public:
  explicit StoreBase(::platform::sqlite::Database& db) : db_(db) {}

 protected:
  // Inside WithinTx every statement must run on the open transaction: the
  // plain handle would wait for the connection that transaction holds.
  ::platform::sqlite::Runner& execer(const Context& ctx) const;
  ::platform::sqlite::Runner& queryer(const Context& ctx) const { return execer(ctx); }
  // The handle itself, for the operations that begin a transaction of their own.
  ::platform::sqlite::Database& db() const { return db_; }
  // fn on a context whose every statement sees one committed state: a read
  // transaction on a reader, so writers go on beside it; inside an open
  // transaction, that transaction.
  Status InOneSnapshot(const Context& ctx, const std::function<Status(const Context&)>& fn) const;
  // read(snapshot) -> Result<T>, run in one snapshot as above; its value, or
  // its first failure.
  template <class T, class Read>
  Result<T> ReadInOneSnapshot(const Context& ctx, Read read) const {
    std::optional<T> out;
    auto done = InOneSnapshot(ctx, [&](const Context& snapshot) -> Status {
      auto got = read(snapshot);
      if (!got) return ::platform::Fail(got.error());
      out = std::move(*got);
      return {};
    });
    if (!done) return ::platform::Fail(done.error());
    return std::move(*out);
  }

 private:
  ::platform::sqlite::Database& db_;
};

// A stored time that does not parse reads as the zero time.
using ::platform::clock::kZeroTime;

// The one form of a stored time: UTC RFC 3339 with "Z" and all nine fraction
// digits, so that every list ordered by a time text sorts as the times do.
std::string DBTime(TimePoint t);
// A time handed over as text, stored in the same form; a text that does not
// parse is stored as it came.
std::string DBTimeText(std::string_view text);
// A stored time read as text, in the form answers carry (trailing fraction
// zeros dropped); a text that does not parse is handed on as it is.
std::string AnswerTimeText(std::string_view stored);
// RFC 3339 with an optional fraction and "Z" or a numeric offset (so both the
// stored form and the older trimmed one); kZeroTime when the text does not
// parse.
TimePoint ParseDBTime(std::string_view text);
// An optional time column: absent for NULL.
std::optional<TimePoint> TimePtr(const std::optional<std::string>& text);

// No row -> ErrNotFound itself; unique -> ErrDuplicateResource; foreign key,
// check or "duplicate application_index" -> ErrInvalidOperation; else as is.
Error NormalizeErr(const Error& err);

// An optional time bound as NULL when absent.
std::optional<std::string> OptionalTime(const std::optional<TimePoint>& t);
// An optional time text in the stored form, NULL when absent.
std::optional<std::string> OptionalTimeText(const std::optional<std::string>& text);
// A plain text column that stores its empty value as NULL.
std::optional<std::string> NullIfEmpty(std::string_view text);

// Keys as one bound value, a JSON array for "IN (SELECT value FROM
// json_each(?))": one statement text however many keys a page holds.
// A bound row limit is written "LIMIT ? + 0": the engine plans a bare bound
// LIMIT with its value, and so prepares the statement again whenever it is
// bound anew, on every call of a list.
std::string KeyList(std::span<const std::string> keys);

// A write's outcome: the engine error mapped, the changed-row count dropped.
Status Written(const Result<int64_t>& changed);
// A write that must hit its row: none changed is ErrNotFound itself.
Status WrittenOne(const Result<int64_t>& changed);

// Single-row read through the entity's scan function; a missing row is
// ErrNotFound.
template <class T, class Row, class ScanFn>
Result<T> ReadOne(const Row& row, ScanFn scan) {
  T item;
  if (auto st = scan(row, item); !st) return ::platform::Fail(NormalizeErr(st.error()));
  return item;
}

// How a list read hands back the cursor's own failure: mapped, or as the
// driver reports it for the few lists whose callers want that.
enum class CursorError { kMapped, kAsIs };

// List read: every row through the same scan function as the single-row read;
// the first failure ends it with no partial list. The cursor is owned here, so
// it is closed (and the connection given back) on every way out.
template <class T, class ScanFn>
Result<std::vector<T>> ReadAll(Result<::platform::sqlite::Rows> rows, ScanFn scan,
                               CursorError mapping = CursorError::kMapped) {
  auto mapped = [mapping](const Error& err) { return mapping == CursorError::kMapped ? NormalizeErr(err) : err; };
  if (!rows) return ::platform::Fail(mapped(rows.error()));
  std::vector<T> out;
  while (rows->Next()) {
    T item;
    if (auto st = scan(*rows, item); !st) return ::platform::Fail(mapped(st.error()));
    out.push_back(std::move(item));
  }
  if (auto st = rows->Err(); !st) return ::platform::Fail(mapped(st.error()));
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
