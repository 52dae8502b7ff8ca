// The closed-order list of the orders store: one page of closed orders with
// their checks and the payments of each order's latest precheck. One query
// built from fixed fragments for the filters that are set.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "tarvos/internal/pos/infra/sqlite/order_store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Rows;
namespace order = ::tarvos::pos::domain::order;
namespace check = ::tarvos::pos::domain::check;

constexpr int64_t kDefaultClosedOrderLimit = 50;

// An order without a check gives NULL in every c column.
constexpr std::string_view kClosedOrderSelect =
    "SELECT o.id, o.table_name, o.opened_at, o.closed_at, c.id, c.status, c.currency_code, c.subtotal, "
    "c.discount_total, c.surcharge_total, c.tax_total, c.total, c.paid_total, c.remaining_total, "
    "c.business_date_local, c.closed_at, c.created_at, c.updated_at, "
    "(SELECT p.id FROM prechecks p WHERE p.order_id = o.id ORDER BY p.version DESC, p.created_at DESC LIMIT 1), "
    "o.status ";
constexpr std::string_view kFromOrders = "FROM orders o LEFT JOIN checks c ON c.order_id = o.id WHERE ";
// A business-date filter matches only orders with a check, whose closed_at is
// always set: the walk starts in the checks' date index and reads them in the
// page's order, so the page is cut without sorting the day.
constexpr std::string_view kFromDatedChecks = "FROM checks c CROSS JOIN orders o ON o.id = c.order_id WHERE ";
constexpr std::string_view kFromChecksByClosingTime =
    "FROM checks c INDEXED BY checks_closed_at_order_date CROSS JOIN orders o ON o.id = c.order_id WHERE ";
constexpr std::string_view kFromShiftOrdersWithChecks =
    "FROM orders o INDEXED BY orders_closed_shift_closed_at CROSS JOIN checks c ON c.order_id = o.id WHERE ";
constexpr std::string_view kFromDeviceOrdersWithChecks =
    "FROM orders o INDEXED BY orders_closed_device_closed_at CROSS JOIN checks c ON c.order_id = o.id WHERE ";

struct ClosedOrderRow {
  order::OrderSummary summary;
  // Empty when the order has no precheck.
  std::string latest_precheck_id;
};

Status ScanClosedOrder(const Rows& rows, ClosedOrderRow& out) {
  std::string opened_at;
  std::optional<std::string> closed_at, check_id, status, currency_code, business_date, check_closed_at,
      check_created_at, check_updated_at, precheck_id;
  std::optional<int64_t> subtotal, discount_total, surcharge_total, tax_total, total, paid_total, remaining_total;
  auto& s = out.summary;
  auto scanned = rows.Scan(s.id, s.table_name, opened_at, closed_at, check_id, status, currency_code, subtotal,
                           discount_total, surcharge_total, tax_total, total, paid_total, remaining_total,
                           business_date, check_closed_at, check_created_at, check_updated_at, precheck_id, s.status);
  if (!scanned) return scanned;
  s.opened_at = ParseDBTime(opened_at);
  s.closed_at = TimePtr(closed_at);
  s.total = total.value_or(0);
  if (check_id) {
    check::Check c;
    c.id = *check_id;
    c.order_id = s.id;
    c.status = status.value_or("");
    c.currency_code = currency_code.value_or("");
    c.subtotal = subtotal.value_or(0);
    c.discount_total = discount_total.value_or(0);
    c.surcharge_total = surcharge_total.value_or(0);
    c.tax_total = tax_total.value_or(0);
    c.total = total.value_or(0);
    c.paid_total = paid_total.value_or(0);
    c.remaining_total = remaining_total.value_or(0);
    c.business_date_local = business_date.value_or("");
    c.closed_at = ParseDBTime(check_closed_at.value_or(""));
    c.created_at = ParseDBTime(check_created_at.value_or(""));
    c.updated_at = ParseDBTime(check_updated_at.value_or(""));
    s.check = std::move(c);
  }
  out.latest_precheck_id = precheck_id.value_or("");
  return {};
}

}  // namespace

Result<std::vector<order::OrderSummary>> OrderStore::ListClosedOrders(const Context& ctx,
                                                                      const order::ClosedOrderListQuery& query) {
  using ::platform::text::TrimSpace;
  const bool one_date = !TrimSpace(query.business_date_local).empty();
  const bool range = !one_date && (!TrimSpace(query.from_business_date_local).empty() ||
                                   !TrimSpace(query.to_business_date_local).empty());
  const bool by_shift = !TrimSpace(query.shift_id).empty();
  const bool by_device = !TrimSpace(query.device_id).empty();
  const bool by_check = !TrimSpace(query.check_id).empty();
  // Each filter set walks one index in the page's order, so a page is cut
  // without sorting what the filter matches:
  // - one date: the checks' date index;
  // - a range of a shift or a device: that one's closed orders (a few days'
  //   worth at most), their checks' dates read beside them;
  // - a range otherwise: the checks by closing time, between the bounds a
  //   check's date allows (a check's business date is that of its closing
  //   time in the restaurant's zone and day boundary, so it closes within
  //   two days before its date and three after);
  // - one check: its row (the planner's choice);
  // - no date: the closed orders' own index.
  // A check and its order close in the one capture at the one time, so the
  // order's closing time is the check's and either order is the page's.
  std::string sql(kClosedOrderSelect);
  bool checks_first = one_date;
  if (range && by_check) {
    sql += kFromDatedChecks;
    checks_first = true;
  } else if (range && by_shift) {
    sql += kFromShiftOrdersWithChecks;
  } else if (range && by_device) {
    sql += kFromDeviceOrdersWithChecks;
  } else if (range) {
    sql += kFromChecksByClosingTime;
    checks_first = true;
  } else {
    sql += one_date ? kFromDatedChecks : kFromOrders;
  }
  sql += "o.status = 'closed'";
  std::vector<Arg> args;
  const auto filter = [&](std::string_view condition, std::string_view value) {
    auto trimmed = TrimSpace(value);
    if (trimmed.empty()) return;
    sql += " AND ";
    sql += condition;
    args.emplace_back(trimmed);
  };
  filter("o.restaurant_id = ?", query.restaurant_id);
  filter("c.business_date_local = ?", query.business_date_local);
  if (range) {
    filter("c.business_date_local >= ?", query.from_business_date_local);
    filter("c.business_date_local <= ?", query.to_business_date_local);
    if (!by_shift && !by_device) {
      filter("c.closed_at >= date(?, '-2 days')", query.from_business_date_local);
      filter("c.closed_at < date(?, '+3 days')", query.to_business_date_local);
    }
  }
  filter("o.shift_id = ?", query.shift_id);
  filter("o.device_id = ?", query.device_id);
  filter("c.id = ?", query.check_id);
  // The service caps the limit; the store only fills the defaults.
  sql += checks_first ? " ORDER BY c.closed_at DESC, c.order_id DESC" : " ORDER BY o.closed_at DESC, o.id DESC";
  sql += " LIMIT ? + 0 OFFSET ?";
  args.emplace_back(query.limit < 1 ? kDefaultClosedOrderLimit : query.limit);
  args.emplace_back(query.offset < 0 ? int64_t{0} : query.offset);

  std::vector<ClosedOrderRow> rows;
  {
    // The cursor must be closed before the payment reads: outside a
    // transaction they need the connection it holds.
    auto cursor = queryer(ctx).QueryContext(ctx, sql, args);
    if (!cursor) return Fail(cursor.error());
    while (cursor->Next()) {
      ClosedOrderRow row;
      if (auto st = ScanClosedOrder(*cursor, row); !st) return Fail(st.error());
      rows.push_back(std::move(row));
    }
    if (auto st = cursor->Err(); !st) return Fail(st.error());
    cursor->Close();
  }

  // The page's payments in one read, not one per check.
  std::vector<std::string> prechecks;
  for (const auto& row : rows) {
    if (row.summary.check && !row.latest_precheck_id.empty()) prechecks.push_back(row.latest_precheck_id);
  }
  std::map<std::string, std::vector<check::Payment>, std::less<>> by_precheck;
  if (!prechecks.empty()) {
    auto payments = payments_.ListPaymentsByPrechecks(ctx, prechecks);
    if (!payments) return Fail(payments.error());
    for (auto& payment : *payments) by_precheck[payment.precheck_id].push_back(std::move(payment));
  }

  std::vector<order::OrderSummary> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (row.summary.check && !row.latest_precheck_id.empty()) {
      if (auto found = by_precheck.find(row.latest_precheck_id); found != by_precheck.end()) {
        row.summary.check->payments = std::move(found->second);
      }
    }
    out.push_back(std::move(row.summary));
  }
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
