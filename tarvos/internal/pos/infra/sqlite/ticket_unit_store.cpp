/*
 * Reads and writes ticket_units rows, turning each row into a ticket record and back. The full-row
 * statements are built from one column list, so the insert's bound values and the scan's targets
 * must keep that same order. Calls get their database handle through ctx, which is how several of
 * them can take part in one transaction. Status changes are single guarded updates that touch only
 * rows still 'active', so there is no read before the write. Database errors go through
 * NormalizeErr, so callers can test for domain errors such as not found or duplicate.
 */
#include "tarvos/internal/pos/infra/sqlite/ticket_unit_store.h"

#include <optional>
#include <string>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
namespace ticket = ::tarvos::pos::domain::ticket;

// Table order: the INSERT and every SELECT use it, and ScanTicket reads it.
#define TICKET_COLUMNS                                                                                        \
  "id, ticket_number, restaurant_id, device_id, cash_session_id, shift_id, check_id, order_id, "           \
  "order_line_id, catalog_item_id, menu_item_id, name, sale_date_local, timezone, validity_mode, "          \
  "validity_date_local, cash_shift_sequence, qr_payload, print_status, status, snapshot, created_at, "      \
  "updated_at"

// Placeholders are bound by position, one per column. A new column needs another question mark
// here, a value in CreateTicketUnit and a target in ScanTicket, each at the same place in the
// order.
constexpr std::string_view kTicketUnitInsert =
    "INSERT INTO ticket_units (" TICKET_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kTicketUnitGetByID = "SELECT " TICKET_COLUMNS " FROM ticket_units WHERE id = ?";
constexpr std::string_view kGetByOrderLine = "SELECT " TICKET_COLUMNS " FROM ticket_units WHERE order_line_id = ?";
constexpr std::string_view kGetByNumber = "SELECT " TICKET_COLUMNS " FROM ticket_units WHERE ticket_number = ?";
constexpr std::string_view kListByCheck =
    "SELECT " TICKET_COLUMNS " FROM ticket_units WHERE check_id = ? ORDER BY cash_shift_sequence ASC, id ASC";
#undef TICKET_COLUMNS

// The status guard also keeps updated_at of already voided tickets, so a second void doesn't move
// their time.
constexpr std::string_view kVoidByCheck =
    "UPDATE ticket_units SET status = 'voided', updated_at = ? WHERE check_id = ? AND status = 'active'";
// Check and change are one statement: of two marks on the same id, only the first finds the row
// 'active', and the second changes 0 rows.
constexpr std::string_view kMarkUsed =
    "UPDATE ticket_units SET status = 'used', updated_at = ? WHERE id = ? AND status = 'active'";
// MAX over no rows is NULL, which COALESCE turns into 0, so the first number is 1. Gaps aren't
// filled: with 1 and 3 taken the result is 4. Status isn't filtered.
constexpr std::string_view kTicketUnitNextSequence =
    "SELECT COALESCE(MAX(cash_shift_sequence), 0) + 1 FROM ticket_units WHERE cash_session_id = ?";

// A template so that the single row of GetOne and the cursor of the list share one column mapping.
// The raw scan error is returned, and callers normalize it.
template <class Source>
Status ScanTicket(const Source& src, ticket::TicketUnit& out) {
  // The column is NULL for a ticket without a validity date, so it is read through an optional and
  // becomes an empty string in the record.
  std::optional<std::string> validity_date_local;
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.ticket_number, out.restaurant_id, out.device_id, out.cash_session_id,
                          out.shift_id, out.check_id, out.order_id, out.order_line_id, out.catalog_item_id,
                          out.menu_item_id, out.name, out.sale_date_local, out.timezone, out.validity_mode,
                          validity_date_local, out.cash_shift_sequence, out.qr_payload, out.print_status,
                          out.status, out.snapshot.text, created_at, updated_at);
  if (!scanned) return scanned;
  out.validity_date_local = validity_date_local.value_or("");
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

// The default status is written into unit before the insert runs, so it stays there even if the
// insert then fails.
Status TicketUnitStore::CreateTicketUnit(const Context& ctx, ticket::TicketUnit& unit) {
  if (::platform::text::IsBlank(unit.status)) unit.status = std::string(ticket::kTicketStatusActive);
  // An unset optional binds NULL. A date of only blanks is therefore stored as NULL too and reads
  // back as empty.
  std::optional<std::string> validity_date_local;
  if (!::platform::text::IsBlank(unit.validity_date_local)) validity_date_local = unit.validity_date_local;
  auto done = execer(ctx).Exec(
      ctx, kTicketUnitInsert,
      {unit.id, unit.ticket_number, unit.restaurant_id, unit.device_id, unit.cash_session_id, unit.shift_id,
       unit.check_id, unit.order_id, unit.order_line_id, unit.catalog_item_id, unit.menu_item_id, unit.name,
       unit.sale_date_local, unit.timezone, unit.validity_mode, validity_date_local, unit.cash_shift_sequence,
       unit.qr_payload, unit.print_status, unit.status, unit.snapshot.text, DBTime(unit.created_at),
       DBTime(unit.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// The sql must select the full column list and take exactly one parameter. A missing row shows up
// as a scan error, which NormalizeErr maps to the domain's not-found error.
Result<ticket::TicketUnit> TicketUnitStore::GetOne(const Context& ctx, std::string_view sql, std::string_view arg) {
  auto row = queryer(ctx).QueryRow(ctx, sql, {arg});
  ticket::TicketUnit out;
  if (auto scanned = ScanTicket(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<ticket::TicketUnit> TicketUnitStore::GetTicketUnit(const Context& ctx, std::string_view id) {
  return GetOne(ctx, kTicketUnitGetByID, id);
}

Result<ticket::TicketUnit> TicketUnitStore::GetTicketUnitByOrderLine(const Context& ctx,
                                                                     std::string_view order_line_id) {
  return GetOne(ctx, kGetByOrderLine, order_line_id);
}

Result<ticket::TicketUnit> TicketUnitStore::GetTicketUnitByTicketNumber(const Context& ctx,
                                                                        std::string_view ticket_number) {
  return GetOne(ctx, kGetByNumber, ticket_number);
}

Result<std::vector<ticket::TicketUnit>> TicketUnitStore::ListTicketUnitsByCheck(const Context& ctx,
                                                                               std::string_view check_id) {
  auto rows = queryer(ctx).Query(ctx, kListByCheck, {check_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<ticket::TicketUnit> out;
  // Next returns false both at the end of the rows and on a failure, so Err has to be asked after
  // the loop. Without that, a broken read would pass for a shorter list.
  while (rows->Next()) {
    ticket::TicketUnit unit;
    if (auto scanned = ScanTicket(*rows, unit); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(unit));
  }
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

Status TicketUnitStore::VoidTicketUnitsByCheck(const Context& ctx, std::string_view check_id, TimePoint now) {
  // Used tickets stay used: only active ones are voided, and none is fine.
  auto done = execer(ctx).Exec(ctx, kVoidByCheck, {DBTime(now), check_id});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Exec yields the number of changed rows. As id picks the ticket, 0 means that no active ticket
// has it.
Status TicketUnitStore::MarkTicketUnitUsed(const Context& ctx, std::string_view id, TimePoint now) {
  auto changed = execer(ctx).Exec(ctx, kMarkUsed, {DBTime(now), id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // Missing, already used or voided: one answer for the entrance.
  if (*changed == 0) return Fail(Error(domain::ErrInvariantViolation));
  return {};
}

Result<int64_t> TicketUnitStore::NextTicketCashShiftSequence(const Context& ctx, std::string_view cash_session_id) {
  // Safe only inside the immediate transaction that inserts the ticket: no
  // other writer can take the same number on the single connection.
  int64_t next = 0;
  // An aggregate without GROUP BY always gives one row, so an unknown cash session yields 1 here,
  // not a not-found error.
  if (auto scanned = queryer(ctx).QueryRow(ctx, kTicketUnitNextSequence, {cash_session_id}).Scan(next); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return next;
}

}  // namespace tarvos::pos::infra::sqlite
