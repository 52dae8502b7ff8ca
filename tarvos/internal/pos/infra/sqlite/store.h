// The SQLite store: one Repository over the single-connection handle. This
// header holds what every store method shares: the executor choice (the open
// transaction of the context, else the plain handle), the stored time text,
// and the mapping of engine errors to the domain's sentinels. Stateless; one
// instance serves every thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/platform/clock/rfc3339.h"
#include "tarvos/internal/platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {

using ::platform::Context;
using ::platform::Error;
using TimePoint = ::tarvos::platform::clock::TimePoint;

// What every area store of the Repository shares: the handle and the choice
// of executor. Area stores derive from it and implement one port each.
class StoreBase {
 public:
  explicit StoreBase(::tarvos::platform::sqlite::Database& db) : db_(db) {}

 protected:
  // Inside WithinTx every statement must run on the open transaction: the
  // plain handle would wait for the connection that transaction holds.
  ::tarvos::platform::sqlite::Runner& execer(const Context& ctx) const;
  ::tarvos::platform::sqlite::Runner& queryer(const Context& ctx) const { return execer(ctx); }
  // The handle itself, for the operations that begin a transaction of their own.
  ::tarvos::platform::sqlite::Database& db() const { return db_; }

 private:
  ::tarvos::platform::sqlite::Database& db_;
};

// A stored time that does not parse reads as the zero time.
using ::tarvos::platform::clock::kZeroTime;

// UTC RFC 3339 with "Z" and up to nine fraction digits, trailing zeros dropped.
std::string DBTime(TimePoint t);
// RFC 3339 with an optional fraction and "Z" or a numeric offset; kZeroTime
// when the text does not parse.
TimePoint ParseDBTime(std::string_view text);
// An optional time column: absent for NULL.
std::optional<TimePoint> TimePtr(const std::optional<std::string>& text);

// No row -> ErrNotFound itself; unique -> ErrDuplicateResource; foreign key,
// check or "duplicate application_index" -> ErrInvalidOperation; else as is.
Error NormalizeErr(const Error& err);

}  // namespace tarvos::pos::infra::sqlite
