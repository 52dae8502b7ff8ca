// The close report of one cash session: payments, financial operations and
// drawer events summed per method, per waiter and per event type. The store
// fills the figures; the helpers here hold the rules that derive the report's
// state and its totals so every reader of the report agrees. Pure values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/cash/cash_session.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::cash {

inline constexpr std::string_view kReportVerificationStatePreview = "preview";      // session still open
inline constexpr std::string_view kReportVerificationStateGenerated = "generated";  // session closed
inline constexpr std::string_view kCloseSummaryReportID = "cash_session_close_summary";
inline constexpr std::string_view kFreshnessCurrentEdgeRead = "current_edge_read";
inline constexpr std::string_view kFreshnessIncompleteMethodAllocation =
    "current_edge_read_incomplete_method_allocation";

// ErrInvalidOperation "amount exceeds supported range": a write whose amount
// would carry a till total beyond int64 is refused with it, and a read of
// totals stored before that check answers it instead of a wrapped number.
::platform::Error AmountOutOfRange();
// total += amount (total -= amount for SubtractAmount), or AmountOutOfRange.
::platform::Status AddAmount(int64_t& total, int64_t amount);
::platform::Status SubtractAmount(int64_t& total, int64_t amount);

struct CashSessionDrawerEventTypeSummary {
  std::string event_type;
  int64_t amount = 0;  // the type's total
  int64_t event_count = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<CashSessionDrawerEventTypeSummary> FromJSON(const wire::Json& j);
};

struct CashSessionPaymentMethodSummary {
  std::string method;       // the code as stored on the payments
  std::string method_name;  // empty for "cash" and for codes without a stored method
  bool affects_cash_drawer = false;
  int64_t captured_amount = 0;
  int64_t refund_amount = 0;
  int64_t cancellation_amount = 0;
  int64_t net_amount = 0;  // captured - refund - cancellation

  wire::Json ToJSON() const;
  static ::platform::Result<CashSessionPaymentMethodSummary> FromJSON(const wire::Json& j);
};

// One employee shift whose orders were paid in the session.
struct CashSessionWaiterSummary {
  std::string order_shift_id;
  std::string opened_by_employee_id;
  std::string employee_name;
  int64_t order_count = 0;
  int64_t check_count = 0;
  int64_t gross_amount = 0;
  int64_t refund_amount = 0;
  int64_t net_amount = 0;  // gross - refunds - cancellations on those checks

  wire::Json ToJSON() const;
  static ::platform::Result<CashSessionWaiterSummary> FromJSON(const wire::Json& j);
};

struct CashSessionCloseSummary {
  std::string cash_session_id;
  std::string status;  // the session's status when the report was read
  std::string restaurant_id;
  std::string device_id;
  std::string sales_point_id;
  std::string sales_point_name;   // empty when the sales point row is missing
  std::string sales_point_label;  // the sales point's analytics tag
  std::string cashier_shift_id;
  std::string business_date_local;
  TimePoint opened_at = kZeroTime;
  std::optional<TimePoint> closed_at;
  int64_t opening_cash_amount = 0;
  std::optional<int64_t> actual_closing_cash_amount;
  int64_t expected_cash_amount = 0;
  std::optional<int64_t> variance_amount;  // present exactly when the actual amount is
  int64_t gross_amount = 0;
  int64_t refund_amount = 0;
  int64_t cancellation_amount = 0;
  int64_t net_amount = 0;
  int64_t check_count = 0;
  int64_t refunded_check_count = 0;
  int64_t cancelled_operation_count = 0;
  int64_t cash_drawer_in_amount = 0;
  int64_t cash_drawer_out_amount = 0;
  int64_t cash_drawer_event_count = 0;
  std::vector<CashSessionDrawerEventTypeSummary> cash_drawer_breakdown;  // [] when none, never null
  std::vector<CashSessionPaymentMethodSummary> payment_methods;
  std::vector<CashSessionWaiterSummary> waiters;
  std::string report_verification_state;
  std::vector<std::string> generated_report_ids;
  bool incomplete = false;  // some operation has no per-payment item
  std::string freshness_marker;
  TimePoint generated_at = kZeroTime;  // stamped by the cash service

  // Some financial operation of the session lacks a per-payment item, so the
  // per-method refund and cancellation split cannot be trusted.
  void MarkIncompleteMethodAllocation();
  // net = gross - refunds - cancellations; expected cash = opening cash +
  // captured amounts of the methods that affect the drawer + cash in - cash out
  // (refunds, cancellations, counts and no-sale events leave it alone);
  // variance = actual - expected, only when the actual amount is known.
  // A total beyond int64 fails with AmountOutOfRange.
  ::platform::Status SettleTotals();

  wire::Json ToJSON() const;
  static ::platform::Result<CashSessionCloseSummary> FromJSON(const wire::Json& j);
};

// The report as it starts from its session, before any figure is read: the
// session's identity, times and amounts, empty lists, and the verification
// state that follows from the session's status.
CashSessionCloseSummary StartCloseSummary(const CashSession& session);

}  // namespace tarvos::pos::domain::cash
