/*
 * Stores shifts as rows of the shifts table and answers whether a shift still has unfinished
 * orders. Shift reads share one SELECT prefix and one positional decoder, so a column added to one
 * must be added to the other at the same place. Times are kept as text and converted in both
 * directions here. Statements run through execer(ctx) or queryer(ctx), so a context taken from a
 * transaction makes them part of it. Database errors pass through NormalizeErr, which gives
 * callers domain errors such as not found or duplicate resource.
 */
#include "tarvos/internal/pos/infra/sqlite/shift_store.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::pos::domain::shift::Shift;

// The order here is the order in which ScanShift fills its destinations. The text stops after the
// table name, so each caller appends a clause that starts with a space.
constexpr std::string_view kShiftColumns =
    "SELECT id, restaurant_id, device_id, opened_by_employee_id, closed_by_employee_id, status, "
    "business_date_local, opened_at, closed_at, opening_cash_amount, closing_cash_amount, created_at, updated_at "
    "FROM shifts";

// One decoder for the single-row read and the cursor.
template <class Source>
Status ScanShift(const Source& src, Shift& out) {
  std::string opened_at, created_at, updated_at;
  std::optional<std::string> closed_at;
  // The error goes back as it came, and both callers normalise it. They also drop the record then,
  // so a partly filled one is never returned.
  if (auto st = src.Scan(out.id, out.restaurant_id, out.device_id, out.opened_by_employee_id,
                         out.closed_by_employee_id, out.status, out.business_date_local, opened_at, closed_at,
                         out.opening_cash_amount, out.closing_cash_amount, created_at, updated_at);
      !st) {
    return st;
  }
  out.opened_at = ParseDBTime(opened_at);
  out.closed_at = TimePtr(closed_at);
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// QueryRow hands over a row rather than a result, so a missing row surfaces only when Scan fails;
// NormalizeErr then turns that into not found.
Result<Shift> ReadShift(const ::platform::sqlite::Row& row) {
  Shift out;
  if (auto st = ScanShift(row, out); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

}  // namespace

// The status and the closing employee are taken from the record as given. A second open shift for
// the same employee breaks the unique index and comes back as ErrDuplicateResource.
Status ShiftStore::CreateShift(const Context& ctx, const Shift& s) {
  auto done = execer(ctx).Exec(
      ctx,
      "INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, closed_by_employee_id, status, "
      "business_date_local, opened_at, closed_at, opening_cash_amount, closing_cash_amount, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {s.id, s.restaurant_id, s.device_id, s.opened_by_employee_id, s.closed_by_employee_id, s.status,
       s.business_date_local, DBTime(s.opened_at), std::nullopt, s.opening_cash_amount, std::nullopt,
       DBTime(s.created_at), DBTime(s.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Writes just the five closing columns, so the opening cash, the opening time and the opener stay
// as they were, whatever the record holds. The WHERE tests the id alone; the present status is not
// looked at.
Status ShiftStore::UpdateShiftClosed(const Context& ctx, const Shift& s) {
  auto done = execer(ctx).Exec(ctx,
                               "UPDATE shifts SET closed_by_employee_id = ?, status = ?, closed_at = ?, "
                               "closing_cash_amount = ?, updated_at = ? WHERE id = ?",
                               {s.closed_by_employee_id, s.status, OptionalTime(s.closed_at), s.closing_cash_amount,
                                DBTime(s.updated_at), s.id});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<Shift> ShiftStore::GetShift(const Context& ctx, std::string_view id) {
  return ReadShift(queryer(ctx).QueryRow(ctx, std::string(kShiftColumns) + " WHERE id = ?", {id}));
}

Result<Shift> ShiftStore::GetOpenShiftByEmployee(const Context& ctx, std::string_view restaurant_id,
                                                 std::string_view employee_id) {
  // The partial unique index keeps at most one open shift per employee, so
  // the first row is the only one.
  return ReadShift(queryer(ctx).QueryRow(
      ctx, std::string(kShiftColumns) + " WHERE restaurant_id = ? AND opened_by_employee_id = ? AND status = 'open'",
      {restaurant_id, employee_id}));
}

Result<std::vector<Shift>> ShiftStore::ListRecentShiftsByEmployee(const Context& ctx, std::string_view restaurant_id,
                                                                  std::string_view employee_id, int limit) {
  // opened_at is sorted as text. That follows time because stored times have a fixed width with
  // nine fractional digits, as in 2025-03-01T05:00:00.500000000Z. No status filter, so open and
  // closed shifts both appear.
  auto rows = queryer(ctx).Query(
      ctx,
      std::string(kShiftColumns) +
          " WHERE restaurant_id = ? AND opened_by_employee_id = ? ORDER BY opened_at DESC LIMIT ? + 0",
      {restaurant_id, employee_id, limit});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes when it leaves this scope, on every path.
  std::vector<Shift> out;
  while (rows->Next()) {
    Shift s;
    if (auto st = ScanShift(*rows, s); !st) return Fail(NormalizeErr(st.error()));
    out.push_back(std::move(s));
  }
  // Next() returning false can mean the end or a failure. Without this check a read that broke off
  // would pass for a complete, shorter list.
  if (auto st = rows->Err(); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

Result<bool> ShiftStore::HasOpenOrdersForShift(const Context& ctx, std::string_view shift_id) {
  auto row = queryer(ctx).QueryRow(
      ctx, "SELECT COUNT(1) FROM orders WHERE shift_id = ? AND status IN ('open', 'locked')", {shift_id});
  int64_t count = 0;
  // COUNT yields one row even when nothing matches, so an unknown shift gives 0 and false, not a
  // not-found error.
  if (auto st = row.Scan(count); !st) return Fail(NormalizeErr(st.error()));
  return count > 0;
}

}  // namespace tarvos::pos::infra::sqlite
