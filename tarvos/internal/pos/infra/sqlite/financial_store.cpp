/*
 * Stores financial operations and their items, lists operations page by page with the newest
 * first, and sums amounts or quantities for one operation type. The inserts and the reads are
 * built from two shared column lists, so bind order and scan order have to follow those lists. A
 * listing turns the query into SQL with bound values, reads the page of operations, lets go of
 * that cursor, then fetches the items of the whole page in one query and attaches them by
 * operation id. The sums share one helper that differs by statement only.
 */
#include "tarvos/internal/pos/infra/sqlite/financial_store.h"

#include <map>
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
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::sqlite::Arg;
namespace financial = ::tarvos::pos::domain::financial;
namespace wire = ::tarvos::pos::domain::wire;

// Column lists in table order; the scan functions read exactly this order.
#define OPERATION_COLUMNS                                                                                    \
  "id, edge_operation_id, restaurant_id, device_id, cash_session_id, shift_id, original_shift_id, "        \
  "check_id, precheck_id, operation_type, operation_kind, status, amount, currency, business_date_local, " \
  "inventory_disposition, reason, created_by_employee_id, approved_by_employee_id, reopened_order_id, "    \
  "payment_breakdown, snapshot, created_at"
// A column added here also needs a placeholder in the insert, a bound value in the create method
// and a target in the scan function, each at the same position.
#define ITEM_COLUMNS \
  "id, operation_id, scope, order_line_id, payment_id, quantity, amount, currency, tax_amount, snapshot, created_at"

// The 23 placeholders match the 23 columns above one for one.
constexpr std::string_view kInsertOperation =
    "INSERT INTO financial_operations (" OPERATION_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertItem =
    "INSERT INTO financial_operation_items (" ITEM_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Ends in WHERE, so whoever uses it must append at least one condition.
constexpr std::string_view kSelectOperations = "SELECT " OPERATION_COLUMNS " FROM financial_operations WHERE ";
// The items of a page of operations, each operation's in creation order.
constexpr std::string_view kListItems =
    "SELECT " ITEM_COLUMNS " FROM financial_operation_items WHERE operation_id IN (SELECT value FROM json_each(?)) "
    "ORDER BY operation_id, created_at, id";

#undef OPERATION_COLUMNS
#undef ITEM_COLUMNS

// SUM over no rows is NULL; COALESCE makes it 0, so the result fits a plain integer.
constexpr std::string_view kSumByCheck =
    "SELECT COALESCE(SUM(amount), 0) FROM financial_operations WHERE check_id = ? AND operation_type = ?";
// The type is held by the operation and the payment by the item, hence the join. It adds item
// amounts: an operation of 1000 with items of 600 and 400 on two payments counts 600 for the
// first.
constexpr std::string_view kSumByPayment =
    "SELECT COALESCE(SUM(i.amount), 0) FROM financial_operation_items i "
    "JOIN financial_operations o ON o.id = i.operation_id WHERE i.payment_id = ? AND o.operation_type = ?";
constexpr std::string_view kSumByOrderLine =
    "SELECT COALESCE(SUM(i.amount), 0) FROM financial_operation_items i "
    "JOIN financial_operations o ON o.id = i.operation_id WHERE i.order_line_id = ? AND o.operation_type = ?";
// SUM skips the NULL quantities of items that carry none.
constexpr std::string_view kSumQuantityByOrderLine =
    "SELECT COALESCE(SUM(i.quantity), 0) FROM financial_operation_items i "
    "JOIN financial_operations o ON o.id = i.operation_id WHERE i.order_line_id = ? AND o.operation_type = ?";

constexpr int kOperationMaxListLimit = 200;
constexpr int kOperationDefaultListLimit = 50;

// An empty snapshot is stored as an empty JSON object, so the column still holds valid JSON.
std::string RawOrEmptyObject(const wire::RawJSON& raw) { return raw.text.empty() ? "{}" : raw.text; }

// A missing breakdown is stored as the JSON null, as the record writes it.
std::string EncodeBreakdown(const std::vector<financial::PaymentBreakdownEntry>& entries) {
  // DecodeBreakdown turns this null back into an empty list, so an empty breakdown survives the
  // round trip.
  if (entries.empty()) return "null";
  return wire::Marshal(wire::ToJSONValue(entries));
}

// Null gives an empty list, and any other value that is not an array is refused. One entry that
// does not decode fails the whole list, so a caller does not get a partial breakdown.
Result<std::vector<financial::PaymentBreakdownEntry>> DecodeBreakdown(std::string_view text) {
  auto parsed = wire::Parse(text);
  if (!parsed) return Fail(parsed.error());
  std::vector<financial::PaymentBreakdownEntry> out;
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) return Fail(domain::Errorf(domain::ErrInvalidOperation, "payment breakdown is not a list"));
  for (const auto& entry : *parsed) {
    auto decoded = financial::PaymentBreakdownEntry::FromJSON(entry);
    if (!decoded) return Fail(decoded.error());
    out.push_back(std::move(*decoded));
  }
  return out;
}

// The breakdown and the time are read as text first and converted afterwards. On failure the
// record may be partly filled, so callers must drop it. Items are not touched here.
Status ScanFinancialOperationRows(const ::platform::sqlite::Rows& rows, financial::Operation& o) {
  std::string breakdown;
  std::string created_at;
  auto scanned = rows.Scan(o.id, o.edge_operation_id, o.restaurant_id, o.device_id, o.cash_session_id,
                           o.shift_id, o.original_shift_id, o.check_id, o.precheck_id, o.operation_type,
                           o.operation_kind, o.status, o.amount, o.currency, o.business_date_local,
                           o.inventory_disposition, o.reason, o.created_by_employee_id, o.approved_by_employee_id,
                           o.reopened_order_id, breakdown, o.snapshot.text, created_at);
  if (!scanned) return scanned;
  auto entries = DecodeBreakdown(breakdown);
  if (!entries) return Fail(entries.error());
  o.payment_breakdown = std::move(*entries);
  o.created_at = ParseDBTime(created_at);
  return {};
}

// Passed to ReadAll as its row reader; the targets must stay in the order of the item columns.
Status ScanFinancialOperationItemRows(const ::platform::sqlite::Rows& rows, financial::OperationItem& i) {
  std::string created_at;
  auto scanned = rows.Scan(i.id, i.operation_id, i.scope, i.order_line_id, i.payment_id, i.quantity, i.amount,
                           i.currency, i.tax_amount, i.snapshot.text, created_at);
  if (!scanned) return scanned;
  i.created_at = ParseDBTime(created_at);
  return {};
}

}  // namespace

// Writes the operation row alone and ignores o.items. The caller stores the items through
// CreateFinancialOperationItem, and needs one transaction around the calls if both or neither
// should land.
Status FinancialStore::CreateFinancialOperation(const Context& ctx, const financial::Operation& o) {
  const std::string breakdown = EncodeBreakdown(o.payment_breakdown);
  auto done = execer(ctx).Exec(
      ctx, kInsertOperation,
      {o.id, o.edge_operation_id, o.restaurant_id, o.device_id, o.cash_session_id, o.shift_id, o.original_shift_id,
       o.check_id, o.precheck_id, o.operation_type, o.operation_kind, o.status, o.amount, o.currency,
       o.business_date_local, o.inventory_disposition, o.reason, o.created_by_employee_id,
       o.approved_by_employee_id, o.reopened_order_id, breakdown, RawOrEmptyObject(o.snapshot),
       DBTime(o.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Status FinancialStore::CreateFinancialOperationItem(const Context& ctx, const financial::OperationItem& i) {
  auto done = execer(ctx).Exec(ctx, kInsertItem,
                               {i.id, i.operation_id, i.scope, i.order_line_id, i.payment_id, i.quantity, i.amount,
                                i.currency, i.tax_amount, RawOrEmptyObject(i.snapshot), DBTime(i.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<std::vector<financial::Operation>> FinancialStore::ListFinancialOperations(
    const Context& ctx, const financial::OperationListQuery& q) {
  // Always true, so that each filter can simply add " AND ..." whether or not another came before
  // it.
  std::string where = "1 = 1";
  std::vector<Arg> args;
  // Adds the clause and its value together, because the placeholders are matched by position.
  // Blank values add nothing, and others are trimmed: " chk-1 " is bound as "chk-1". Only fixed
  // clause text enters the SQL.
  auto filter = [&](std::string_view clause, std::string_view value) {
    if (IsBlank(value)) return;
    where += " AND ";
    where += clause;
    args.emplace_back(TrimSpace(value));
  };
  // A check's or a shift's own index holds few rows; let the planner take it
  // rather than walk the restaurant's whole history in the page's order.
  const bool narrow = !IsBlank(q.check_id) || !IsBlank(q.shift_id) || !IsBlank(q.original_shift_id);
  // The unary plus leaves the comparison's meaning alone but stops SQLite from using an index for
  // this term.
  filter(narrow ? "+restaurant_id = ?" : "restaurant_id = ?", q.restaurant_id);
  filter("check_id = ?", q.check_id);
  // Both bounds are inclusive, so the same date in both selects a single day.
  filter("business_date_local >= ?", q.business_date_from);
  filter("business_date_local <= ?", q.business_date_to);
  // The type is bound as given; only an empty one means no filter.
  if (!q.operation_type.empty()) {
    where += " AND operation_type = ?";
    args.emplace_back(q.operation_type);
  }
  filter("shift_id = ?", q.shift_id);
  filter("original_shift_id = ?", q.original_shift_id);
  // A limit out of range falls back to the default and is not clamped: 200 stays 200, while 0, -5
  // and 201 all become 50. This and the offset must be the last values added, since their
  // placeholders end the statement.
  args.emplace_back(q.limit >= 1 && q.limit <= kOperationMaxListLimit ? q.limit : kOperationDefaultListLimit);
  args.emplace_back(q.offset < 0 ? 0 : q.offset);
  // The id breaks ties between equal times, which gives rows a fixed order, so consecutive pages
  // neither repeat nor skip one while the data stays unchanged.
  const std::string sql =
      std::string(kSelectOperations) + where + " ORDER BY created_at DESC, id DESC LIMIT ? + 0 OFFSET ?";
  return QueryFinancialOperations(ctx, sql, args);
}

// Expects SQL that selects the columns of kSelectOperations, with args in placeholder order. The
// result keeps the order of that query.
Result<std::vector<financial::Operation>> FinancialStore::QueryFinancialOperations(const Context& ctx,
                                                                                   std::string_view sql,
                                                                                   std::span<const Arg> args) {
  std::vector<financial::Operation> out;
  {
    auto rows = queryer(ctx).QueryContext(ctx, sql, args);
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      financial::Operation o;
      if (auto scanned = ScanFinancialOperationRows(*rows, o); !scanned) return Fail(NormalizeErr(scanned.error()));
      out.push_back(std::move(o));
    }
    // Next also returns false when reading breaks off, so without this check a failed read would
    // pass for a short page.
    if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  }  // the cursor holds the one connection until here: items are read after it
  if (out.empty()) return out;
  // The page's items in one read, not one per operation.
  std::vector<std::string> ids;
  ids.reserve(out.size());
  for (const auto& o : out) ids.push_back(o.id);
  // The ids travel as one bound list that json_each unfolds, so the statement is the same for one
  // operation or 200.
  auto items = ReadAll<financial::OperationItem>(queryer(ctx).Query(ctx, kListItems, {KeyList(ids)}),
                                                 ScanFinancialOperationItemRows);
  if (!items) return Fail(items.error());
  std::map<std::string, std::vector<financial::OperationItem>, std::less<>> by_operation;
  // The key is looked up before push_back moves the item, so operation_id is still intact.
  // Appending in query order keeps each operation's items in creation order.
  for (auto& item : *items) by_operation[item.operation_id].push_back(std::move(item));
  for (auto& o : out) {
    // An operation with no items has no entry in the map and keeps its empty list.
    if (auto found = by_operation.find(o.id); found != by_operation.end()) o.items = std::move(found->second);
  }
  return out;
}

// Every statement passed in takes the key first and the type second. An aggregate without GROUP BY
// yields one row, so an unknown key gives 0 and not a not-found error. Both values are bound as
// given; a blank one is not a wildcard.
Result<int64_t> FinancialStore::Sum(const Context& ctx, std::string_view sql, std::string_view key,
                                    std::string_view operation_type) {
  int64_t sum = 0;
  if (auto scanned = queryer(ctx).QueryRow(ctx, sql, {key, operation_type}).Scan(sum); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return sum;
}

// Adds the operations' own amounts without looking at items, unlike the sums by payment and by
// order line.
Result<int64_t> FinancialStore::SumFinancialOperationAmountByCheck(const Context& ctx, std::string_view check_id,
                                                                   std::string_view operation_type) {
  return Sum(ctx, kSumByCheck, check_id, operation_type);
}

Result<int64_t> FinancialStore::SumFinancialOperationAmountByPayment(const Context& ctx,
                                                                     std::string_view payment_id,
                                                                     std::string_view operation_type) {
  return Sum(ctx, kSumByPayment, payment_id, operation_type);
}

// Counts just the item amounts tied to this line, so an operation that covers several lines adds
// only its share.
Result<int64_t> FinancialStore::SumFinancialOperationAmountByOrderLine(const Context& ctx,
                                                                       std::string_view order_line_id,
                                                                       std::string_view operation_type) {
  return Sum(ctx, kSumByOrderLine, order_line_id, operation_type);
}

// Items without a quantity add nothing here, though their amounts still count in the sum above.
Result<int64_t> FinancialStore::SumFinancialOperationQuantityByOrderLine(const Context& ctx,
                                                                         std::string_view order_line_id,
                                                                         std::string_view operation_type) {
  return Sum(ctx, kSumQuantityByOrderLine, order_line_id, operation_type);
}

}  // namespace tarvos::pos::infra::sqlite
