/*
 * Decides which runner a store statement goes to, converts times between points and stored text,
 * and turns engine errors into domain errors. The runner comes from the context, so whoever opened
 * a transaction or snapshot decides where later statements run, provided they are given that
 * context. Failures then go through NormalizeErr, and Written and WrittenOne do so for plain
 * writes.
 */
#include "tarvos/internal/pos/infra/sqlite/store.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/clock/rfc3339.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::infra::sqlite {

::platform::sqlite::Runner& StoreBase::execer(const Context& ctx) const {
  return ::tarvos::platform::tx::RunnerFor(ctx, db_);
}

Status StoreBase::InOneSnapshot(const Context& ctx, const std::function<Status(const Context&)>& fn) const {
  // A caller already in a transaction stays in it, so the reads also see what it has written but
  // not yet committed.
  if (::tarvos::platform::tx::TxFromContext(ctx) != nullptr) return fn(ctx);
  // fn must pass on the context it receives: a statement given the outer ctx would run outside the
  // snapshot.
  return db_.ReadSnapshot(ctx, [&](::platform::sqlite::Runner& snapshot) -> Status {
    // Not owned: the snapshot ends with this call.
    return fn(::tarvos::platform::tx::WithRunner(
        ctx, std::shared_ptr<::platform::sqlite::Runner>(&snapshot, [](::platform::sqlite::Runner*) {})));
  });
}

std::string DBTime(TimePoint t) { return ::platform::clock::FormatRFC3339Fixed(t); }

std::string DBTimeText(std::string_view text) {
  auto t = ::platform::clock::ParseRFC3339(text);
  return t ? DBTime(*t) : std::string(text);
}

std::string AnswerTimeText(std::string_view stored) {
  auto t = ::platform::clock::ParseRFC3339(stored);
  return t ? ::platform::clock::FormatRFC3339(*t) : std::string(stored);
}

TimePoint ParseDBTime(std::string_view text) {
  return ::platform::clock::ParseRFC3339(text).value_or(kZeroTime);
}

std::optional<TimePoint> TimePtr(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ParseDBTime(*text);
}

std::optional<std::string> OptionalTime(const std::optional<TimePoint>& t) {
  if (!t) return std::nullopt;
  return DBTime(*t);
}

std::optional<std::string> OptionalTimeText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return DBTimeText(*text);
}

std::optional<std::string> NullIfEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string KeyList(std::span<const std::string> keys) {
  namespace wire = ::tarvos::pos::domain::wire;
  wire::Json list = wire::Json::array();
  for (const auto& key : keys) list.push_back(key);
  return wire::Marshal(list);
}

Status Written(const Result<int64_t>& changed) {
  if (!changed) return ::platform::Fail(NormalizeErr(changed.error()));
  return {};
}

Status WrittenOne(const Result<int64_t>& changed) {
  if (!changed) return ::platform::Fail(NormalizeErr(changed.error()));
  // An update that matches no row is a success to the engine, so the count has to be checked
  // separately.
  if (*changed == 0) return ::platform::Fail(Error(domain::ErrNotFound));
  return {};
}

Error NormalizeErr(const Error& err) {
  if (err.Is(::platform::sqlite::kNoRows)) return Error(domain::ErrNotFound);
  // The lower-case copy serves matching only; the returned errors quote the engine's own text.
  std::string lower = err.Text();
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Tested before the foreign key case, so a text naming both constraints counts as a duplicate.
  if (lower.find("unique constraint") != std::string::npos) return domain::Errorf(domain::ErrDuplicateResource, err.Text());
  if (lower.find("foreign key constraint") != std::string::npos || lower.find("check constraint") != std::string::npos ||
      lower.find("duplicate application_index") != std::string::npos) {
    return domain::Errorf(domain::ErrInvalidOperation, err.Text());
  }
  // SUM() beyond int64: stored amounts whose total the node cannot carry.
  if (lower.find("integer overflow") != std::string::npos) {
    return domain::Errorf(domain::ErrInvalidOperation, "amount exceeds supported range");
  }
  // A failure such as "database is locked" keeps its identity, so a caller can still recognise it.
  return err;
}

}  // namespace tarvos::pos::infra::sqlite
