/*
 * Stores bills and their pricing breakdown, and moves a stored bill through cancellation and
 * payment. Bill reads share one column list and one scan helper, whether they fetch a single row
 * or a list. The two updates differ in their guard: the lifecycle change depends on the row's
 * present state, the payment change on its id alone, and both use the number of changed rows to
 * notice that nothing matched. A bill has to be created before its breakdown, because the
 * breakdown rows refer to it, and the two belong in one transaction of the caller.
 */
#include "tarvos/internal/pos/infra/sqlite/precheck_store.h"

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
namespace precheck = ::tarvos::pos::domain::precheck;
namespace pricing = ::tarvos::pos::domain::pricing;

// Table order: the INSERT and every SELECT use it, and ScanPrecheck reads it.
#define PRECHECK_COLUMNS                                                                                   \
  "id, order_id, status, version, supersedes_precheck_id, currency_code, subtotal, discount_total, "      \
  "surcharge_total, tax_total, total, paid_total, remaining_total, snapshot, created_at, issued_at, "     \
  "closed_at, cancelled_by_employee_id, cancellation_reason"

// Nineteen columns and nineteen placeholders, bound by position in CreatePrecheck; a new column
// has to be added in both and in ScanPrecheck.
constexpr std::string_view kInsertPrecheck =
    "INSERT INTO prechecks (" PRECHECK_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kGetPrecheck = "SELECT " PRECHECK_COLUMNS " FROM prechecks WHERE id = ?";
// Has no ORDER BY or LIMIT because the database refuses a second issued bill for the same order,
// so at most one row matches.
constexpr std::string_view kGetActiveByOrder =
    "SELECT " PRECHECK_COLUMNS " FROM prechecks WHERE order_id = ? AND status = 'issued'";
// Creation time matters only between rows of the same version.
constexpr std::string_view kListByOrder =
    "SELECT " PRECHECK_COLUMNS " FROM prechecks WHERE order_id = ? ORDER BY version, created_at";

// Only an issued, unpaid bill may be withdrawn: the guard sits in the WHERE
// so that the check and the change are one statement.
constexpr std::string_view kUpdateLifecycle =
    "UPDATE prechecks SET status = ?, closed_at = ?, cancelled_by_employee_id = ?, cancellation_reason = ? "
    "WHERE id = ? AND status = 'issued' AND paid_total = 0";
// Carries no condition on status or on the paid sum, so a closed bill can be written again.
// Keeping the sums right is up to the caller.
constexpr std::string_view kUpdatePayment =
    "UPDATE prechecks SET status = ?, paid_total = ?, remaining_total = ?, closed_at = ? WHERE id = ?";

// The breakdown statements name their columns apart from the bill's list; each value list in
// CreatePrecheckBreakdown must follow the order written here.
constexpr std::string_view kInsertLine =
    "INSERT INTO precheck_lines (precheck_id, order_line_id, menu_item_id, catalog_item_id, name, quantity, "
    "unit_price_minor, subtotal_minor, discount_total_minor, surcharge_total_minor, taxable_base_minor, "
    "tax_total_minor, tax_added_minor, total_minor, currency_code, tax_profile_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A modifier has no line row id; it is tied to its line by the precheck and order line ids
// together.
constexpr std::string_view kInsertLineModifier =
    "INSERT INTO precheck_line_modifiers (precheck_id, order_line_id, modifier_group_id, modifier_option_id, name, "
    "quantity, unit_price_minor, total_minor) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// The policy, the order line and the reason may be NULL, as with a discount on the whole order.
constexpr std::string_view kInsertDiscount =
    "INSERT INTO precheck_discounts (precheck_id, discount_id, pricing_policy_id, scope, application_index, "
    "order_line_id, amount_kind, amount_minor, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertSurcharge =
    "INSERT INTO precheck_surcharges (precheck_id, surcharge_id, pricing_policy_id, kind, application_index, "
    "amount_kind, amount_minor, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertTax =
    "INSERT INTO precheck_taxes (precheck_id, order_line_id, tax_profile_id, tax_rule_id, name, kind, mode, "
    "rate_basis_points, taxable_base_minor, tax_amount_minor, compound, priority) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef PRECHECK_COLUMNS

// Used by CreatePrecheck alone; reads return the currency as it was stored.
constexpr std::string_view kDefaultCurrency = "RUB";

// Reads a row in the order of PRECHECK_COLUMNS, for GetOne and for the list. Times arrive as text
// and are parsed only after the whole scan has succeeded.
template <class Source>
Status ScanPrecheck(const Source& src, precheck::Precheck& out) {
  std::string created_at;
  std::string issued_at;
  std::optional<std::string> closed_at;
  auto scanned = src.Scan(out.id, out.order_id, out.status, out.version, out.supersedes_precheck_id,
                          out.currency_code, out.subtotal, out.discount_total, out.surcharge_total, out.tax_total,
                          out.total, out.paid_total, out.remaining_total, out.snapshot.text, created_at, issued_at,
                          closed_at, out.cancelled_by_employee_id, out.cancellation_reason);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.issued_at = ParseDBTime(issued_at);
  // A NULL closing time stays absent, whereas the two times above are required.
  out.closed_at = TimePtr(closed_at);
  return {};
}

}  // namespace

// Fills the defaults in the caller's record before the insert, so they stay there even if the
// insert fails. A repeated id or a second issued bill for the order comes back as the duplicate
// error.
Status PrecheckStore::CreatePrecheck(const Context& ctx, precheck::Precheck& p) {
  if (::platform::text::IsBlank(p.currency_code)) p.currency_code = std::string(kDefaultCurrency);
  // Zero counts as "not given". A total of 1500 with 500 paid gives 1000; a total of 1000 with
  // 1200 paid would go negative, so the zero stays. A bill paid in full gives zero again, and any
  // non-zero value is kept without checking it against the total.
  if (p.remaining_total == 0 && p.total >= p.paid_total) p.remaining_total = p.total - p.paid_total;
  // Unlike the two defaults above, this one goes to the row only: the caller's record keeps its
  // empty text, and a later read returns "{}".
  std::string snapshot = p.snapshot.text.empty() ? "{}" : p.snapshot.text;
  return Written(execer(ctx).Exec(
      ctx, kInsertPrecheck,
      {p.id, p.order_id, p.status, p.version, p.supersedes_precheck_id, p.currency_code, p.subtotal,
       p.discount_total, p.surcharge_total, p.tax_total, p.total, p.paid_total, p.remaining_total, snapshot,
       DBTime(p.created_at), DBTime(p.issued_at), OptionalTime(p.closed_at), p.cancelled_by_employee_id,
       p.cancellation_reason}));
}

// The statement must select PRECHECK_COLUMNS and take exactly one placeholder, because the scan
// goes by position.
Result<precheck::Precheck> PrecheckStore::GetOne(const Context& ctx, std::string_view sql, std::string_view arg) {
  auto row = queryer(ctx).QueryRow(ctx, sql, {arg});
  precheck::Precheck out;
  // A missing row surfaces here as a failed scan, and NormalizeErr makes it the not-found error.
  if (auto scanned = ScanPrecheck(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<precheck::Precheck> PrecheckStore::GetPrecheck(const Context& ctx, std::string_view id) {
  return GetOne(ctx, kGetPrecheck, id);
}

// An order whose bills are all closed or cancelled gives the not-found error, the same as an order
// that has none.
Result<precheck::Precheck> PrecheckStore::GetActivePrecheckByOrder(const Context& ctx, std::string_view order_id) {
  return GetOne(ctx, kGetActiveByOrder, order_id);
}

Result<std::vector<precheck::Precheck>> PrecheckStore::ListPrechecksByOrder(const Context& ctx,
                                                                            std::string_view order_id) {
  auto rows = queryer(ctx).Query(ctx, kListByOrder, {order_id});
  if (!rows) return Fail(rows.error());
  // The cursor closes itself on every way out of this scope.
  std::vector<precheck::Precheck> out;
  while (rows->Next()) {
    precheck::Precheck p;
    if (auto scanned = ScanPrecheck(*rows, p); !scanned) return Fail(scanned.error());
    out.push_back(std::move(p));
  }
  // The loop also ends when a read fails halfway, so the rows gathered so far are returned only
  // once this passes.
  if (auto done = rows->Err(); !done) return Fail(done.error());
  return out;
}

// Writes the status, closing time and cancellation fields and ignores the sums in p. The guard
// looks at the stored row, not at p, so a stale record cannot get a paid bill cancelled.
Status PrecheckStore::UpdatePrecheckLifecycle(const Context& ctx, const precheck::Precheck& p) {
  auto changed = execer(ctx).Exec(
      ctx, kUpdateLifecycle,
      {p.status, OptionalTime(p.closed_at), p.cancelled_by_employee_id, p.cancellation_reason, p.id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // Missing, no longer issued or partly paid: the caller cannot tell which.
  if (*changed == 0) return Fail(Error(domain::ErrInvariantViolation));
  return {};
}

// Stores the paid and remaining sums as given and does not work one out from the other. An absent
// closing time clears the stored one, so a caller that wants to keep it has to pass it again.
Status PrecheckStore::UpdatePrecheckPayment(const Context& ctx, const precheck::Precheck& p) {
  auto changed = execer(ctx).Exec(ctx, kUpdatePayment,
                                  {p.status, p.paid_total, p.remaining_total, OptionalTime(p.closed_at), p.id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // SQLite counts matched rows even when the values stay the same, so zero can only mean an
  // unknown id.
  if (*changed == 0) return Fail(Error(domain::ErrNotFound));
  return {};
}

// Writes lines with their modifiers, then discounts, surcharges and taxes, each in the order of
// the result and without sorting or checking sums. The precheck row must already exist, or the
// first insert fails on its reference. An empty result writes nothing and succeeds.
Status PrecheckStore::CreatePrecheckBreakdown(const Context& ctx, std::string_view precheck_id,
                                              const pricing::CalculationResult& result) {
  // Fetched once, so all the inserts go through the same executor and thus the same transaction.
  auto& run = execer(ctx);
  // A line's modifiers follow it before the next line, so row ids keep the
  // bill's reading order.
  for (const auto& line : result.lines) {
    auto done = run.Exec(ctx, kInsertLine,
                         {precheck_id, line.order_line_id, line.menu_item_id, line.catalog_item_id, line.name,
                          line.quantity, line.unit_price_minor, line.subtotal_minor, line.discount_total_minor,
                          line.surcharge_total_minor, line.taxable_base_minor, line.tax_total_minor,
                          line.tax_added_minor, line.total_minor, line.currency_code, line.tax_profile_id});
    // Leaves at once and keeps the rows already written; undoing them is left to the transaction
    // around the call.
    if (auto st = Written(done); !st) return st;
    for (const auto& modifier : line.modifiers) {
      auto added = run.Exec(ctx, kInsertLineModifier,
                            {precheck_id, line.order_line_id, modifier.modifier_group_id,
                             modifier.modifier_option_id, modifier.name, modifier.quantity,
                             modifier.unit_price_minor, modifier.total_minor});
      if (auto st = Written(added); !st) return st;
    }
  }
  for (const auto& d : result.discounts) {
    auto done = run.Exec(ctx, kInsertDiscount,
                         {precheck_id, d.discount_id, d.pricing_policy_id, d.scope, d.application_index,
                          d.order_line_id, d.amount_kind, d.amount_minor, d.reason});
    if (auto st = Written(done); !st) return st;
  }
  for (const auto& s : result.surcharges) {
    auto done = run.Exec(ctx, kInsertSurcharge,
                         {precheck_id, s.surcharge_id, s.pricing_policy_id, s.kind, s.application_index,
                          s.amount_kind, s.amount_minor, s.reason});
    if (auto st = Written(done); !st) return st;
  }
  // Components keep the order in which pricing listed them; priority is stored as data and does
  // not sort them.
  for (const auto& t : result.taxes) {
    auto done = run.Exec(ctx, kInsertTax,
                         {precheck_id, t.order_line_id, t.tax_profile_id, t.tax_rule_id, t.name, t.kind, t.mode,
                          t.rate_basis_points, t.taxable_base_minor, t.tax_amount_minor, t.compound, t.priority});
    if (auto st = Written(done); !st) return st;
  }
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
