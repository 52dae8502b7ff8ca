/*
 * Builds the money report of a cash session and carries it to and from JSON. StartCloseSummary
 * copies what the session knows; the payment, drawer and waiter figures are then filled in, and
 * SettleTotals derives net, expected cash and variance from them. It must run after the figures
 * are complete, because neither ToJSON nor FromJSON recomputes anything. Sums go through AddAmount
 * and SubtractAmount, which turn 64-bit overflow into an error.
 */
#include "tarvos/internal/pos/domain/cash/close_summary.h"

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::cash {

::platform::Error AmountOutOfRange() { return Errorf(ErrInvalidOperation, "amount exceeds supported range"); }

::platform::Status AddAmount(int64_t& total, int64_t amount) {
  // The builtin stores the wrapped result even when it reports overflow: the largest int64_t plus
  // 1 leaves the smallest in total. After an error total must not be used, so pass a local copy
  // where the old value matters.
  if (__builtin_add_overflow(total, amount, &total)) return std::unexpected(AmountOutOfRange());
  return {};
}

::platform::Status SubtractAmount(int64_t& total, int64_t amount) {
  // As in AddAmount, total holds a wrapped value after a failure. A negative result is no error;
  // only leaving the 64-bit range is.
  if (__builtin_sub_overflow(total, amount, &total)) return std::unexpected(AmountOutOfRange());
  return {};
}

wire::Json CashSessionDrawerEventTypeSummary::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "event_type", event_type);
  wire::Put(j, "amount", amount);
  wire::Put(j, "event_count", event_count);
  return j;
}

::platform::Result<CashSessionDrawerEventTypeSummary> CashSessionDrawerEventTypeSummary::FromJSON(
    const wire::Json& j) {
  CashSessionDrawerEventTypeSummary s;
  wire::Reader r(j, "CashSessionDrawerEventTypeSummary");
  r.Field("event_type", s.event_type).Field("amount", s.amount).Field("event_count", s.event_count);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

wire::Json CashSessionPaymentMethodSummary::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "method", method);
  // Unlike the other keys of this row, the name is left out when it is empty.
  wire::PutOmitEmpty(j, "method_name", method_name);
  wire::Put(j, "affects_cash_drawer", affects_cash_drawer);
  wire::Put(j, "captured_amount", captured_amount);
  wire::Put(j, "refund_amount", refund_amount);
  wire::Put(j, "cancellation_amount", cancellation_amount);
  // Written as stored; this row type does not derive net from the three amounts before it.
  wire::Put(j, "net_amount", net_amount);
  return j;
}

::platform::Result<CashSessionPaymentMethodSummary> CashSessionPaymentMethodSummary::FromJSON(const wire::Json& j) {
  CashSessionPaymentMethodSummary s;
  wire::Reader r(j, "CashSessionPaymentMethodSummary");
  r.Field("method", s.method)
      .Field("method_name", s.method_name)
      .Field("affects_cash_drawer", s.affects_cash_drawer)
      .Field("captured_amount", s.captured_amount)
      .Field("refund_amount", s.refund_amount)
      .Field("cancellation_amount", s.cancellation_amount)
      .Field("net_amount", s.net_amount);
  // A failed read discards the whole row, so no summary line with some amounts left at their
  // defaults gets out.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

wire::Json CashSessionWaiterSummary::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "order_shift_id", order_shift_id);
  wire::Put(j, "opened_by_employee_id", opened_by_employee_id);
  wire::Put(j, "employee_name", employee_name);
  wire::Put(j, "order_count", order_count);
  wire::Put(j, "check_count", check_count);
  wire::Put(j, "gross_amount", gross_amount);
  wire::Put(j, "refund_amount", refund_amount);
  wire::Put(j, "net_amount", net_amount);
  return j;
}

::platform::Result<CashSessionWaiterSummary> CashSessionWaiterSummary::FromJSON(const wire::Json& j) {
  CashSessionWaiterSummary s;
  wire::Reader r(j, "CashSessionWaiterSummary");
  // Keys are matched by name, so the order here is free, but the set must equal the one ToJSON
  // writes.
  r.Field("order_shift_id", s.order_shift_id)
      .Field("opened_by_employee_id", s.opened_by_employee_id)
      .Field("employee_name", s.employee_name)
      .Field("order_count", s.order_count)
      .Field("check_count", s.check_count)
      .Field("gross_amount", s.gross_amount)
      .Field("refund_amount", s.refund_amount)
      .Field("net_amount", s.net_amount);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

// Sets the flag and the marker together so that they cannot disagree. The marker replaces the one
// from StartCloseSummary, so call this after it; the order relative to SettleTotals does not
// matter, as that touches neither field.
void CashSessionCloseSummary::MarkIncompleteMethodAllocation() {
  incomplete = true;
  freshness_marker = std::string(kFreshnessIncompleteMethodAllocation);
}

::platform::Status CashSessionCloseSummary::SettleTotals() {
  // Works on locals until all sums have succeeded. With gross 12000, refunds 1000 and
  // cancellations 500, net is 10500.
  int64_t net = gross_amount;
  if (auto st = SubtractAmount(net, refund_amount); !st) return st;
  if (auto st = SubtractAmount(net, cancellation_amount); !st) return st;
  // Expected cash starts from the opening float. With opening 10000, 5000 captured in cash, 7000
  // by card, 2000 put in and 1500 taken out, it becomes 10000 + 5000 + 2000 - 1500 = 15500.
  int64_t expected = opening_cash_amount;
  for (const auto& method : payment_methods) {
    // Methods that do not touch the drawer, the 7000 by card in the example, count in the sales
    // figures but not in the cash that should be there. For the rest captured_amount is added, not
    // net_amount.
    if (!method.affects_cash_drawer) continue;
    if (auto st = AddAmount(expected, method.captured_amount); !st) return st;
  }
  // Additions come before the subtraction and are checked one by one, so an intermediate sum
  // beyond 64 bits fails even if the cash taken out would bring it back into range.
  if (auto st = AddAmount(expected, cash_drawer_in_amount); !st) return st;
  if (auto st = SubtractAmount(expected, cash_drawer_out_amount); !st) return st;
  std::optional<int64_t> variance;
  // Without a counted amount there is no variance, which differs from a variance of 0, a drawer
  // that matches exactly.
  if (actual_closing_cash_amount) {
    variance = *actual_closing_cash_amount;
    // Counted minus expected: 15400 counted against 15500 gives -100, a shortage; a surplus is
    // positive.
    if (auto st = SubtractAmount(*variance, expected); !st) return st;
  }
  // Assigned only after the last check, so an error leaves all three results as they were. The
  // inputs are not modified, so a second call gives the same values, and an earlier variance is
  // cleared if the count is gone.
  net_amount = net;
  expected_cash_amount = expected;
  variance_amount = variance;
  return {};
}

// Fills only what the session itself holds. The sales point's name and label, the payment, drawer
// and waiter figures and generated_at are left for the caller, and the variance stays unset even
// for a counted session until SettleTotals runs.
CashSessionCloseSummary StartCloseSummary(const CashSession& session) {
  CashSessionCloseSummary s;
  s.cash_session_id = session.id;
  s.status = session.status;
  s.restaurant_id = session.restaurant_id;
  s.device_id = session.device_id;
  s.sales_point_id = session.sales_point_id;
  s.cashier_shift_id = session.shift_id;
  s.business_date_local = session.business_date_local;
  s.opened_at = session.opened_at;
  s.closed_at = session.closed_at;
  s.opening_cash_amount = session.opening_cash_amount;
  s.actual_closing_cash_amount = session.closing_cash_amount;
  // Equals what SettleTotals gives for a session without cash payments or drawer movements, so the
  // summary is consistent from the start.
  s.expected_cash_amount = session.opening_cash_amount;
  s.report_verification_state = std::string(kReportVerificationStatePreview);
  s.freshness_marker = std::string(kFreshnessCurrentEdgeRead);
  // Only the exact status "closed" makes the report a generated one with an id; with another
  // status it stays a preview.
  if (session.status == kCashSessionStatusClosed) {
    s.report_verification_state = std::string(kReportVerificationStateGenerated);
    s.generated_report_ids = {std::string(kCloseSummaryReportID)};
  }
  return s;
}

wire::Json CashSessionCloseSummary::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "status", status);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "sales_point_id", sales_point_id);
  wire::Put(j, "sales_point_name", sales_point_name);
  wire::Put(j, "sales_point_label", sales_point_label);
  wire::Put(j, "cashier_shift_id", cashier_shift_id);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "opened_at", opened_at);
  // The closing time, the counted cash and the variance may be absent, so a reader must tell a
  // missing key from 0.
  wire::PutOptional(j, "closed_at", closed_at);
  wire::Put(j, "opening_cash_amount", opening_cash_amount);
  wire::PutOptional(j, "actual_closing_cash_amount", actual_closing_cash_amount);
  // Before SettleTotals has run, this is still only the opening cash.
  wire::Put(j, "expected_cash_amount", expected_cash_amount);
  wire::PutOptional(j, "variance_amount", variance_amount);
  wire::Put(j, "gross_amount", gross_amount);
  wire::Put(j, "refund_amount", refund_amount);
  wire::Put(j, "cancellation_amount", cancellation_amount);
  wire::Put(j, "net_amount", net_amount);
  wire::Put(j, "check_count", check_count);
  wire::Put(j, "refunded_check_count", refunded_check_count);
  wire::Put(j, "cancelled_operation_count", cancelled_operation_count);
  wire::Put(j, "cash_drawer_in_amount", cash_drawer_in_amount);
  wire::Put(j, "cash_drawer_out_amount", cash_drawer_out_amount);
  wire::Put(j, "cash_drawer_event_count", cash_drawer_event_count);
  wire::Put(j, "cash_drawer_breakdown", cash_drawer_breakdown);
  wire::Put(j, "payment_methods", payment_methods);
  wire::Put(j, "waiters", waiters);
  wire::Put(j, "report_verification_state", report_verification_state);
  wire::Put(j, "generated_report_ids", generated_report_ids);
  wire::Put(j, "incomplete", incomplete);
  wire::Put(j, "freshness_marker", freshness_marker);
  wire::Put(j, "generated_at", generated_at);
  return j;
}

::platform::Result<CashSessionCloseSummary> CashSessionCloseSummary::FromJSON(const wire::Json& j) {
  CashSessionCloseSummary s;
  wire::Reader r(j, "CashSessionCloseSummary");
  // Derived amounts are taken as they were written, so a decoded report keeps its original
  // figures; call SettleTotals only after changing its inputs.
  r.Field("cash_session_id", s.cash_session_id)
      .Field("status", s.status)
      .Field("restaurant_id", s.restaurant_id)
      .Field("device_id", s.device_id)
      .Field("sales_point_id", s.sales_point_id)
      .Field("sales_point_name", s.sales_point_name)
      .Field("sales_point_label", s.sales_point_label)
      .Field("cashier_shift_id", s.cashier_shift_id)
      .Field("business_date_local", s.business_date_local)
      .Field("opened_at", s.opened_at)
      .Field("closed_at", s.closed_at)
      .Field("opening_cash_amount", s.opening_cash_amount)
      .Field("actual_closing_cash_amount", s.actual_closing_cash_amount)
      .Field("expected_cash_amount", s.expected_cash_amount)
      .Field("variance_amount", s.variance_amount)
      .Field("gross_amount", s.gross_amount)
      .Field("refund_amount", s.refund_amount)
      .Field("cancellation_amount", s.cancellation_amount)
      .Field("net_amount", s.net_amount)
      .Field("check_count", s.check_count)
      .Field("refunded_check_count", s.refunded_check_count)
      .Field("cancelled_operation_count", s.cancelled_operation_count)
      .Field("cash_drawer_in_amount", s.cash_drawer_in_amount)
      .Field("cash_drawer_out_amount", s.cash_drawer_out_amount)
      .Field("cash_drawer_event_count", s.cash_drawer_event_count)
      .Field("cash_drawer_breakdown", s.cash_drawer_breakdown)
      .Field("payment_methods", s.payment_methods)
      .Field("waiters", s.waiters)
      .Field("report_verification_state", s.report_verification_state)
      .Field("generated_report_ids", s.generated_report_ids)
      .Field("incomplete", s.incomplete)
      .Field("freshness_marker", s.freshness_marker)
      .Field("generated_at", s.generated_at);
  // Must stay after the last Field call, since the outcome of the whole chain is read here.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::cash
