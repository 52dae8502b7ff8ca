#include "tarvos/internal/pos/infra/sqlite/cash_store.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Rows;
using ::tarvos::pos::domain::cash::CashDrawerEvent;
using ::tarvos::pos::domain::cash::CashSession;
using ::tarvos::pos::domain::cash::CashSessionCloseSummary;
using ::tarvos::pos::domain::cash::CashSessionPaymentMethodSummary;
namespace cash = ::tarvos::pos::domain::cash;

constexpr std::string_view kCashSessionColumns =
    "SELECT id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, opened_by_employee_id, "
    "closed_by_employee_id, status, business_date_local, opening_cash_amount, closing_cash_amount, opened_at, "
    "closed_at, created_at, updated_at, sales_point_sequence FROM cash_sessions";

constexpr std::string_view kDrawerEventColumns =
    "SELECT id, edge_cash_drawer_event_id, cash_session_id, restaurant_id, device_id, shift_id, "
    "created_by_employee_id, event_type, amount, reason, note, occurred_at, created_at FROM cash_drawer_events";

constexpr std::string_view kRefund = "refund";
constexpr std::string_view kCancellation = "cancellation";
constexpr std::string_view kCashMethod = "cash";

// One decoder serves the single-row reads and the cursor.
template <class Source>
Status ScanCashSession(const Source& src, CashSession& out) {
  std::string opened_at, created_at, updated_at;
  std::optional<std::string> closed_at;
  if (auto st = src.Scan(out.id, out.edge_cash_session_id, out.restaurant_id, out.device_id, out.sales_point_id,
                         out.shift_id, out.opened_by_employee_id, out.closed_by_employee_id, out.status,
                         out.business_date_local, out.opening_cash_amount, out.closing_cash_amount, opened_at,
                         closed_at, created_at, updated_at, out.sales_point_sequence);
      !st) {
    return st;
  }
  out.opened_at = ParseDBTime(opened_at);
  out.closed_at = TimePtr(closed_at);
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

template <class Source>
Status ScanDrawerEvent(const Source& src, CashDrawerEvent& out) {
  std::string occurred_at, created_at;
  if (auto st = src.Scan(out.id, out.edge_cash_drawer_event_id, out.cash_session_id, out.restaurant_id,
                         out.device_id, out.shift_id, out.created_by_employee_id, out.event_type, out.amount,
                         out.reason, out.note, occurred_at, created_at);
      !st) {
    return st;
  }
  out.occurred_at = ParseDBTime(occurred_at);
  out.created_at = ParseDBTime(created_at);
  return {};
}

Result<CashSession> ReadCashSession(const ::platform::sqlite::Row& row) {
  CashSession out;
  if (auto st = ScanCashSession(row, out); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

// Runs fn on every row of the cursor. The first failure of the query, of fn
// or of the iteration ends the walk, mapped; the cursor closes with its scope.
template <class Fn>
Status EachRow(Result<Rows> rows, Fn fn) {
  if (!rows) return Fail(NormalizeErr(rows.error()));
  while (rows->Next()) {
    if (auto st = fn(*rows); !st) return Fail(NormalizeErr(st.error()));
  }
  if (auto st = rows->Err(); !st) return Fail(NormalizeErr(st.error()));
  return {};
}

CashSessionPaymentMethodSummary& MethodEntry(CashSessionCloseSummary& s, const std::string& method) {
  for (auto& entry : s.payment_methods) {
    if (entry.method == method) return entry;
  }
  CashSessionPaymentMethodSummary added;
  added.method = method;
  s.payment_methods.push_back(std::move(added));
  return s.payment_methods.back();
}

}  // namespace

Status CashStore::CreateCashSession(const Context& ctx, const CashSession& session) {
  auto done = execer(ctx).Exec(
      ctx,
      "INSERT INTO cash_sessions (id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, "
      "opened_by_employee_id, closed_by_employee_id, status, business_date_local, opening_cash_amount, "
      "closing_cash_amount, opened_at, closed_at, created_at, updated_at, sales_point_sequence) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {session.id, session.edge_cash_session_id, session.restaurant_id, session.device_id, session.sales_point_id,
       session.shift_id, session.opened_by_employee_id, session.closed_by_employee_id, session.status,
       session.business_date_local, session.opening_cash_amount, session.closing_cash_amount,
       DBTime(session.opened_at), std::nullopt, DBTime(session.created_at), DBTime(session.updated_at),
       session.sales_point_sequence});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<int64_t> CashStore::NextCashSessionSalesPointSequence(const Context& ctx, std::string_view sales_point_id) {
  // No counter table: the caller's immediate transaction keeps the read and
  // the insert that follows it together on the one connection.
  auto row = queryer(ctx).QueryRow(
      ctx, "SELECT COALESCE(MAX(sales_point_sequence), 0) + 1 FROM cash_sessions WHERE sales_point_id = ?",
      {sales_point_id});
  int64_t next = 0;
  if (auto st = row.Scan(next); !st) return Fail(NormalizeErr(st.error()));
  return next;
}

Status CashStore::UpdateCashSessionClosed(const Context& ctx, const CashSession& session) {
  auto done = execer(ctx).Exec(ctx,
                               "UPDATE cash_sessions SET closed_by_employee_id = ?, status = ?, "
                               "closing_cash_amount = ?, closed_at = ?, updated_at = ? WHERE id = ?",
                               {session.closed_by_employee_id, session.status, session.closing_cash_amount,
                                OptionalTime(session.closed_at), DBTime(session.updated_at), session.id});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<CashSession> CashStore::GetCashSession(const Context& ctx, std::string_view id) {
  return ReadCashSession(queryer(ctx).QueryRow(ctx, std::string(kCashSessionColumns) + " WHERE id = ?", {id}));
}

Result<CashSession> CashStore::GetOpenCashSessionByDevice(const Context& ctx, std::string_view device_id) {
  // The partial unique index allows one open session per device.
  return ReadCashSession(queryer(ctx).QueryRow(
      ctx, std::string(kCashSessionColumns) + " WHERE device_id = ? AND status = 'open'", {device_id}));
}

Status CashStore::CreateCashDrawerEvent(const Context& ctx, const CashDrawerEvent& event) {
  auto done = execer(ctx).Exec(
      ctx,
      "INSERT INTO cash_drawer_events (id, edge_cash_drawer_event_id, cash_session_id, restaurant_id, device_id, "
      "shift_id, created_by_employee_id, event_type, amount, reason, note, occurred_at, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {event.id, event.edge_cash_drawer_event_id, event.cash_session_id, event.restaurant_id, event.device_id,
       event.shift_id, event.created_by_employee_id, event.event_type, event.amount, event.reason, event.note,
       DBTime(event.occurred_at), DBTime(event.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<std::vector<CashDrawerEvent>> CashStore::ListCashDrawerEvents(const Context& ctx,
                                                                     const ports::CashDrawerEventFilter& filter) {
  std::string sql(kDrawerEventColumns);
  sql += " WHERE restaurant_id = ? AND device_id = ?";
  std::vector<Arg> args{filter.restaurant_id, filter.device_id};
  // Blank filters select nothing out; present ones are bound as given.
  if (!::platform::text::IsBlank(filter.cash_session_id)) {
    sql += " AND cash_session_id = ?";
    args.emplace_back(filter.cash_session_id);
  }
  if (!::platform::text::IsBlank(filter.shift_id)) {
    sql += " AND shift_id = ?";
    args.emplace_back(filter.shift_id);
  }
  sql += " ORDER BY occurred_at DESC, id DESC LIMIT ? + 0 OFFSET ?";
  args.emplace_back(filter.limit);
  args.emplace_back(filter.offset);

  std::vector<CashDrawerEvent> out;
  auto walked = EachRow(queryer(ctx).QueryContext(ctx, sql, args), [&](const Rows& rows) -> Status {
    CashDrawerEvent e;
    if (auto st = ScanDrawerEvent(rows, e); !st) return st;
    out.push_back(std::move(e));
    return {};
  });
  if (!walked) return Fail(walked.error());
  return out;
}

Result<CashSessionCloseSummary> CashStore::GetCashSessionCloseSummary(const Context& ctx,
                                                                      std::string_view cash_session_id) {
  // Every part from one committed state: a check paid between two of the
  // reads would leave parts that do not add up.
  std::optional<CashSessionCloseSummary> out;
  auto read = InOneSnapshot(ctx, [&](const Context& snapshot) -> Status {
    auto session = GetCashSession(snapshot, cash_session_id);
    if (!session) return Fail(session.error());
    // Built in a local and returned only whole: a failing read drops it.
    CashSessionCloseSummary s = cash::StartCloseSummary(*session);
    for (auto step : {&CashStore::AddSalesPoint, &CashStore::AddPayments, &CashStore::AddFinancialOperations,
                      &CashStore::AddOperationsPerMethod, &CashStore::CheckMethodAllocation,
                      &CashStore::AddDrawerEvents, &CashStore::AddWaiters, &CashStore::AddMethodNames}) {
      if (auto st = (this->*step)(snapshot, s); !st) return Fail(st.error());
    }
    if (auto settled = s.SettleTotals(); !settled) return Fail(settled.error());
    out = std::move(s);
    return {};
  });
  if (!read) return Fail(read.error());
  return std::move(*out);
}

Status CashStore::AddSalesPoint(const Context& ctx, CashSessionCloseSummary& s) {
  auto point = floor_.GetSalesPoint(ctx, s.sales_point_id);
  if (!point) {
    // A sales point that master data has not delivered leaves the names empty.
    if (point.error().Is(domain::ErrNotFound)) return {};
    return Fail(point.error());
  }
  s.sales_point_name = point->name;
  s.sales_point_label = point->analytics_tag;
  return {};
}

Status CashStore::AddPayments(const Context& ctx, CashSessionCloseSummary& s) {
  // The captured sums and prechecks are kept per session as payments are
  // written: a busy day's summary reads a row a method, not its payments. A
  // kept row is there only while it counts a captured payment.
  auto walked = EachRow(
      queryer(ctx).Query(ctx,
                         "SELECT method, captured_amount FROM cash_session_method_totals "
                         "WHERE cash_session_id = ? ORDER BY method",
                         {s.cash_session_id}),
      [&](const Rows& rows) -> Status {
        CashSessionPaymentMethodSummary entry;
        if (auto st = rows.Scan(entry.method, entry.captured_amount); !st) return st;
        entry.net_amount = entry.captured_amount;
        if (auto st = cash::AddAmount(s.gross_amount, entry.captured_amount); !st) return st;
        s.payment_methods.push_back(std::move(entry));
        return {};
      });
  if (!walked) return walked;
  auto row = queryer(ctx).QueryRow(
      ctx, "SELECT COUNT(1) FROM cash_session_paid_prechecks WHERE cash_session_id = ?",
      {s.cash_session_id});
  if (auto st = row.Scan(s.check_count); !st) return Fail(NormalizeErr(st.error()));
  return {};
}

Status CashStore::AddFinancialOperations(const Context& ctx, CashSessionCloseSummary& s) {
  return EachRow(
      queryer(ctx).Query(ctx,
                         "SELECT operation_type, COALESCE(SUM(amount), 0), COUNT(1), COUNT(DISTINCT check_id) "
                         "FROM financial_operations WHERE cash_session_id = ? AND status = 'recorded' "
                         "GROUP BY operation_type",
                         {s.cash_session_id}),
      [&](const Rows& rows) -> Status {
        std::string type;
        int64_t sum = 0, count = 0, checks = 0;
        if (auto st = rows.Scan(type, sum, count, checks); !st) return st;
        if (type == kRefund) {
          s.refunded_check_count += checks;
          return cash::AddAmount(s.refund_amount, sum);
        }
        if (type == kCancellation) {
          s.cancelled_operation_count += count;
          return cash::AddAmount(s.cancellation_amount, sum);
        }
        return {};
      });
}

Status CashStore::AddOperationsPerMethod(const Context& ctx, CashSessionCloseSummary& s) {
  // Items carry no status condition: the split follows every allocated item.
  return EachRow(
      queryer(ctx).Query(ctx,
                         "SELECT p.method, fo.operation_type, COALESCE(SUM(foi.amount), 0) "
                         "FROM financial_operation_items foi "
                         "JOIN financial_operations fo ON fo.id = foi.operation_id "
                         "JOIN payments p ON p.id = foi.payment_id "
                         "WHERE fo.cash_session_id = ? AND foi.scope = 'payment' "
                         "GROUP BY p.method, fo.operation_type ORDER BY p.method, fo.operation_type",
                         {s.cash_session_id}),
      [&](const Rows& rows) -> Status {
        std::string method, type;
        int64_t sum = 0;
        if (auto st = rows.Scan(method, type, sum); !st) return st;
        // A refund of a payment captured in another session still names its
        // method here, with nothing captured.
        auto& entry = MethodEntry(s, method);
        if (type == kRefund) {
          if (auto st = cash::AddAmount(entry.refund_amount, sum); !st) return st;
        }
        if (type == kCancellation) {
          if (auto st = cash::AddAmount(entry.cancellation_amount, sum); !st) return st;
        }
        int64_t net = entry.captured_amount;
        if (auto st = cash::SubtractAmount(net, entry.refund_amount); !st) return st;
        if (auto st = cash::SubtractAmount(net, entry.cancellation_amount); !st) return st;
        entry.net_amount = net;
        return {};
      });
}

Status CashStore::CheckMethodAllocation(const Context& ctx, CashSessionCloseSummary& s) {
  auto row = queryer(ctx).QueryRow(
      ctx,
      "SELECT (SELECT COUNT(1) FROM financial_operations WHERE cash_session_id = ?), "
      "(SELECT COUNT(1) FROM financial_operation_items foi JOIN financial_operations fo ON fo.id = foi.operation_id "
      "WHERE fo.cash_session_id = ? AND foi.scope = 'payment')",
      {s.cash_session_id, s.cash_session_id});
  int64_t operations = 0, items = 0;
  if (auto st = row.Scan(operations, items); !st) return Fail(NormalizeErr(st.error()));
  // A count, not a per-operation match: one operation with two items makes
  // up for one with none.
  if (items < operations) s.MarkIncompleteMethodAllocation();
  return {};
}

Status CashStore::AddDrawerEvents(const Context& ctx, CashSessionCloseSummary& s) {
  return EachRow(
      queryer(ctx).Query(ctx,
                         "SELECT event_type, COALESCE(SUM(amount), 0), COUNT(1) FROM cash_drawer_events "
                         "WHERE cash_session_id = ? GROUP BY event_type ORDER BY event_type",
                         {s.cash_session_id}),
      [&](const Rows& rows) -> Status {
        cash::CashSessionDrawerEventTypeSummary entry;
        if (auto st = rows.Scan(entry.event_type, entry.amount, entry.event_count); !st) return st;
        s.cash_drawer_event_count += entry.event_count;
        if (entry.event_type == cash::kCashDrawerEventCashIn) {
          if (auto st = cash::AddAmount(s.cash_drawer_in_amount, entry.amount); !st) return st;
        }
        if (entry.event_type == cash::kCashDrawerEventCashOut) {
          if (auto st = cash::AddAmount(s.cash_drawer_out_amount, entry.amount); !st) return st;
        }
        s.cash_drawer_breakdown.push_back(std::move(entry));
        return {};
      });
}

Status CashStore::AddWaiters(const Context& ctx, CashSessionCloseSummary& s) {
  // Driven from the session's kept paid prechecks, in order of their orders
  // and with their shifts, so the cost follows the session's rows and not
  // every check the node holds; CROSS JOIN keeps that order. The check rows
  // hold their snapshots, so the covering index is named. An order has at
  // most one check (unique index), so the joined rows count orders and checks
  // alike; an order's kept rows all name its shift, so DISTINCT (in the
  // index's order, no aggregate) leaves one a paid order. The sales are
  // summed per shift before the shift and its employee are read, and the
  // session's few refunds and cancellations apart, each kept only when its
  // check's order was paid in the session.
  return EachRow(
      queryer(ctx).Query(
          ctx,
          "WITH sales AS (SELECT paid.shift_id AS shift_id, COUNT(1) AS orders, SUM(c.total) AS gross "
          "FROM (SELECT DISTINCT order_id, shift_id FROM cash_session_paid_prechecks "
          "INDEXED BY cash_session_paid_prechecks_order WHERE cash_session_id = ?1) paid "
          "CROSS JOIN checks c INDEXED BY checks_order_id_id_total ON c.order_id = paid.order_id "
          "GROUP BY paid.shift_id), "
          "given_back AS (SELECT o.shift_id AS shift_id, "
          "SUM(CASE WHEN fo.operation_type = 'refund' THEN fo.amount ELSE 0 END) AS refunded, "
          "SUM(CASE WHEN fo.operation_type = 'cancellation' THEN fo.amount ELSE 0 END) AS cancelled "
          "FROM financial_operations fo CROSS JOIN checks c ON c.id = fo.check_id "
          "CROSS JOIN orders o INDEXED BY orders_id_shift_id ON o.id = c.order_id "
          "WHERE fo.cash_session_id = ?1 AND fo.operation_type IN ('refund', 'cancellation') "
          "AND EXISTS (SELECT 1 FROM cash_session_paid_prechecks k INDEXED BY cash_session_paid_prechecks_order "
          "WHERE k.cash_session_id = ?1 AND k.order_id = c.order_id) "
          "GROUP BY o.shift_id) "
          "SELECT sh.id, e.id, e.name, sales.orders, sales.orders, sales.gross, COALESCE(given_back.refunded, 0), "
          "COALESCE(given_back.cancelled, 0) "
          "FROM sales JOIN shifts sh ON sh.id = sales.shift_id JOIN employees e ON e.id = sh.opened_by_employee_id "
          "LEFT JOIN given_back ON given_back.shift_id = sales.shift_id ORDER BY e.name, e.id, sh.id",
          {s.cash_session_id}),
      [&](const Rows& rows) -> Status {
        cash::CashSessionWaiterSummary w;
        int64_t cancellations = 0;
        if (auto st = rows.Scan(w.order_shift_id, w.opened_by_employee_id, w.employee_name, w.order_count,
                                w.check_count, w.gross_amount, w.refund_amount, cancellations);
            !st) {
          return st;
        }
        w.net_amount = w.gross_amount;
        if (auto st = cash::SubtractAmount(w.net_amount, w.refund_amount); !st) return st;
        if (auto st = cash::SubtractAmount(w.net_amount, cancellations); !st) return st;
        s.waiters.push_back(std::move(w));
        return {};
      });
}

Status CashStore::AddMethodNames(const Context& ctx, CashSessionCloseSummary& s) {
  struct Method {
    std::string name;
    bool affects_cash_drawer = false;
  };
  std::map<std::string, Method, std::less<>> by_code;
  // Enabled and disabled alike: a method switched off since still names its
  // payments. The drawer flag is true for any non-zero value.
  auto walked = EachRow(queryer(ctx).Query(ctx,
                                           "SELECT code, name, affects_cash_drawer FROM payment_methods "
                                           "WHERE restaurant_id = ? ORDER BY sort_order, code",
                                           {s.restaurant_id}),
                        [&](const Rows& rows) -> Status {
                          std::string code;
                          Method m;
                          int64_t affects = 0;
                          if (auto st = rows.Scan(code, m.name, affects); !st) return st;
                          m.affects_cash_drawer = affects != 0;
                          by_code.emplace(std::move(code), std::move(m));
                          return {};
                        });
  if (!walked) return walked;
  for (auto& entry : s.payment_methods) {
    // Cash always moves the drawer, whatever the restaurant's rows say.
    if (entry.method == kCashMethod) {
      entry.affects_cash_drawer = true;
      entry.method_name.clear();
      continue;
    }
    if (auto found = by_code.find(entry.method); found != by_code.end()) {
      entry.method_name = found->second.name;
      entry.affects_cash_drawer = found->second.affects_cash_drawer;
    }
  }
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
