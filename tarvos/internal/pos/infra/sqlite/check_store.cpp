/*
 * Persists checks, payments and payment attempts with fixed SQL and bound parameters. Writes go
 * through execer(ctx) and reads through queryer(ctx), so a caller inside a transaction must pass
 * that transaction's context to each call that belongs to it. Rows come back through two scan
 * functions whose field order must match the shared column lists. Database failures pass through
 * NormalizeErr before they reach the caller, which lets callers test for domain errors instead of
 * SQLite ones.
 */
#include "tarvos/internal/pos/infra/sqlite/check_store.h"

#include <optional>
#include <string>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
namespace check = ::tarvos::pos::domain::check;

// Column lists in table order: the inserts and the reads share them, and the
// scan functions read exactly this order.
#define CHECK_COLUMNS                                                                                     \
  "id, order_id, status, currency_code, subtotal, discount_total, surcharge_total, tax_total, total, "   \
  "paid_total, remaining_total, business_date_local, closed_at, print_confirmed_at, cash_session_id, " \
  "cash_shift_sequence, snapshot, created_at, updated_at"
// Adding a column here also means adding a placeholder in kInsertPayment, a value in CreatePayment
// and a target in ScanPayment, each at the same position.
#define PAYMENT_COLUMNS                                                                                  \
  "id, edge_payment_id, restaurant_id, device_id, cash_session_id, shift_id, precheck_id, method, "    \
  "amount, currency, status, business_date_local, provider_name, provider_transaction_id, "           \
  "provider_reference, fingerprint_hash, created_at, updated_at"

// The 19 placeholders match the 19 names in CHECK_COLUMNS one for one.
constexpr std::string_view kInsertCheck =
    "INSERT INTO checks (" CHECK_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kGetCheck = "SELECT " CHECK_COLUMNS " FROM checks WHERE id = ?";
constexpr std::string_view kGetCheckByOrder = "SELECT " CHECK_COLUMNS " FROM checks WHERE order_id = ?";
// MAX over no rows is NULL, which COALESCE turns into 0, so a session without checks starts at 1.
// The result follows the highest number, not the row count: a session holding only number 7 gets
// 8.
constexpr std::string_view kCheckNextSequence =
    "SELECT COALESCE(MAX(cash_shift_sequence), 0) + 1 FROM checks WHERE cash_session_id = ?";

// Ready means: the check's own non-fiscal print succeeded, and every ticket
// still active has a succeeded ticket print. Reprints carry other source
// kinds and never count. The NULL test keeps the first stamp for good.
constexpr std::string_view kMarkPrintConfirmed =
    "UPDATE checks SET print_confirmed_at = ?, updated_at = ? "
    "WHERE id = ? AND print_confirmed_at IS NULL "
    "AND EXISTS (SELECT 1 FROM print_jobs j WHERE j.document_type = 'check_nonfiscal' "
    "AND j.source_kind = 'check' AND j.source_id = checks.id AND j.status = 'succeeded') "
    "AND NOT EXISTS (SELECT 1 FROM ticket_units t WHERE t.check_id = checks.id AND t.status = 'active' "
    "AND NOT EXISTS (SELECT 1 FROM print_jobs tj WHERE tj.document_type = 'ticket' "
    "AND tj.source_kind = 'ticket' AND tj.source_id = t.id AND tj.status = 'succeeded'))";

constexpr std::string_view kInsertPayment =
    "INSERT INTO payments (" PAYMENT_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kGetPayment = "SELECT " PAYMENT_COLUMNS " FROM payments WHERE id = ?";
// The id breaks ties between equal creation times, which keeps the order the same from one read to
// the next.
constexpr std::string_view kListPaymentsByPrecheck =
    "SELECT " PAYMENT_COLUMNS " FROM payments WHERE precheck_id = ? ORDER BY created_at, id";
// One bound JSON array carries any number of ids, so the statement text never changes with the
// list length. Rows are grouped by precheck id, not by the order of the ids passed in, and an id
// given twice does not repeat its rows.
constexpr std::string_view kListPaymentsByPrechecks =
    "SELECT " PAYMENT_COLUMNS " FROM payments WHERE precheck_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY precheck_id, created_at, id";

// The 14 columns are spelled out because only this insert uses them; CreatePaymentAttempt binds
// its values in the same order.
constexpr std::string_view kInsertAttempt =
    "INSERT INTO payment_attempts (id, payment_id, cash_session_id, attempt_no, method, amount, currency, "
    "status, provider_name, provider_transaction_id, provider_reference, fingerprint_hash, attempted_at, "
    "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

#undef CHECK_COLUMNS
#undef PAYMENT_COLUMNS

// Times are stored as text, so they land in local strings first and are parsed only after the
// whole row has scanned. On a scan error the time fields of c are left as they were.
Status ScanCheck(const ::platform::sqlite::Row& row, check::Check& c) {
  std::string closed_at;
  // Optional because the column stays NULL until the print is confirmed.
  std::optional<std::string> print_confirmed_at;
  std::string created_at;
  std::string updated_at;
  auto scanned = row.Scan(c.id, c.order_id, c.status, c.currency_code, c.subtotal, c.discount_total,
                          c.surcharge_total, c.tax_total, c.total, c.paid_total, c.remaining_total,
                          c.business_date_local, closed_at, print_confirmed_at, c.cash_session_id,
                          c.cash_shift_sequence, c.snapshot.text, created_at, updated_at);
  if (!scanned) return scanned;
  c.closed_at = ParseDBTime(closed_at);
  c.print_confirmed_at = TimePtr(print_confirmed_at);
  c.created_at = ParseDBTime(created_at);
  c.updated_at = ParseDBTime(updated_at);
  return {};
}

// Serves both the single-row read and the cursor.
template <class Source>
Status ScanPayment(const Source& source, check::Payment& p) {
  // Row and Rows only need a matching Scan member for this template to work. Payment fields
  // outside PAYMENT_COLUMNS, such as print_confirmation, are not filled and keep their defaults.
  std::string created_at;
  std::string updated_at;
  auto scanned = source.Scan(p.id, p.edge_payment_id, p.restaurant_id, p.device_id, p.cash_session_id,
                             p.shift_id, p.precheck_id, p.method, p.amount, p.currency, p.status,
                             p.business_date_local, p.provider_name, p.provider_transaction_id,
                             p.provider_reference, p.fingerprint_hash, created_at, updated_at);
  if (!scanned) return scanned;
  p.created_at = ParseDBTime(created_at);
  p.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

// Completes the caller's record, then inserts it. The defaults are set before the insert, so they
// stay in c even when the insert fails.
Status CheckStore::CreateCheck(const Context& ctx, check::Check& c) {
  // The caller keeps what was stored: the defaults land in its record.
  if (c.currency_code.empty()) c.currency_code = check::kCheckFallbackCurrencyCode;
  // Zero counts as not given. With total 1000 and paid 600 it becomes 400; with paid 1200 the
  // guard keeps it at 0 instead of -200; a given 150 is left alone.
  if (c.remaining_total == 0 && c.total >= c.paid_total) c.remaining_total = c.total - c.paid_total;
  // An empty snapshot is stored as an empty JSON object. Only the row gets this value; c.snapshot
  // itself is not changed.
  const std::string snapshot = c.snapshot.text.empty() ? "{}" : c.snapshot.text;
  // Values are bound by position and must follow CHECK_COLUMNS exactly. Swapping two amounts would
  // still run and would store them in the wrong columns.
  auto done = execer(ctx).Exec(
      ctx, kInsertCheck,
      {c.id, c.order_id, c.status, c.currency_code, c.subtotal, c.discount_total, c.surcharge_total, c.tax_total,
       c.total, c.paid_total, c.remaining_total, c.business_date_local, DBTime(c.closed_at),
       OptionalTime(c.print_confirmed_at), c.cash_session_id, c.cash_shift_sequence, snapshot,
       DBTime(c.created_at), DBTime(c.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Shared by both lookups. The statement must select CHECK_COLUMNS and take exactly one parameter.
// A missing row shows up as a scan error, which NormalizeErr turns into the domain's not-found
// error.
Result<check::Check> CheckStore::ReadCheck(const Context& ctx, std::string_view sql, std::string_view key) {
  check::Check c;
  if (auto scanned = ScanCheck(queryer(ctx).QueryRow(ctx, sql, {key}), c); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return c;
}

Result<check::Check> CheckStore::GetCheck(const Context& ctx, std::string_view id) {
  return ReadCheck(ctx, kGetCheck, id);
}

Result<check::Check> CheckStore::GetCheckByOrder(const Context& ctx, std::string_view order_id) {
  return ReadCheck(ctx, kGetCheckByOrder, order_id);
}

// The aggregate yields one row even for an unknown session, so that case returns 1 and not a
// not-found error. Nothing is reserved here; the number is taken only once a check carrying it is
// inserted.
Result<int64_t> CheckStore::NextCheckCashShiftSequence(const Context& ctx, std::string_view cash_session_id) {
  int64_t next = 0;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kCheckNextSequence, {cash_session_id}).Scan(next); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return next;
}

// Tests and stamps in a single UPDATE, so no other write can slip in between the readiness test
// and the stamp. False covers a missing check, prints still outstanding and a check stamped
// earlier; an error means the statement itself failed.
Result<bool> CheckStore::MarkCheckPrintConfirmedIfReady(const Context& ctx, std::string_view check_id,
                                                        TimePoint now) {
  const std::string stamp = DBTime(now);
  auto changed = execer(ctx).Exec(ctx, kMarkPrintConfirmed, {stamp, stamp, check_id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // The row count is the answer: the WHERE clause lets the update touch the check only when every
  // condition holds.
  return *changed > 0;
}

// Stores the payment as given; unlike CreateCheck it fills in no defaults and leaves the record
// untouched.
Status CheckStore::CreatePayment(const Context& ctx, const check::Payment& p) {
  auto done = execer(ctx).Exec(
      ctx, kInsertPayment,
      {p.id, p.edge_payment_id, p.restaurant_id, p.device_id, p.cash_session_id, p.shift_id, p.precheck_id,
       p.method, p.amount, p.currency, p.status, p.business_date_local, p.provider_name,
       p.provider_transaction_id, p.provider_reference, p.fingerprint_hash, DBTime(p.created_at),
       DBTime(p.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<check::Payment> CheckStore::GetPayment(const Context& ctx, std::string_view id) {
  check::Payment p;
  if (auto scanned = ScanPayment(queryer(ctx).QueryRow(ctx, kGetPayment, {id}), p); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return p;
}

// A precheck without payments gives an empty list, not an error. Payments of every status are
// returned, so callers must filter if they want only captured ones.
Result<std::vector<check::Payment>> CheckStore::ListPaymentsByPrecheck(const Context& ctx,
                                                                      std::string_view precheck_id) {
  return ReadAll<check::Payment>(queryer(ctx).Query(ctx, kListPaymentsByPrecheck, {precheck_id}),
                                 ScanPayment<::platform::sqlite::Rows>);
}

Result<std::vector<check::Payment>> CheckStore::ListPaymentsByPrechecks(const Context& ctx,
                                                                       std::span<const std::string> precheck_ids) {
  // No ids means no rows, so the database is not asked at all.
  if (precheck_ids.empty()) return std::vector<check::Payment>{};
  // KeyList packs all ids into the single parameter that json_each unpacks in the query.
  return ReadAll<check::Payment>(queryer(ctx).Query(ctx, kListPaymentsByPrechecks, {KeyList(precheck_ids)}),
                                 ScanPayment<::platform::sqlite::Rows>);
}

// The payment must be stored first: an attempt for an unknown payment is refused, and so is a
// second attempt with the same number for one payment.
Status CheckStore::CreatePaymentAttempt(const Context& ctx, const check::PaymentAttempt& a) {
  auto done = execer(ctx).Exec(
      ctx, kInsertAttempt,
      {a.id, a.payment_id, a.cash_session_id, a.attempt_no, a.method, a.amount, a.currency, a.status,
       a.provider_name, a.provider_transaction_id, a.provider_reference, a.fingerprint_hash,
       DBTime(a.attempted_at), DBTime(a.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
