// The rules a refund or a cancellation is judged by before anything is
// written: when it may happen, its kind, the split over payment methods, the
// share of a line, and the frozen document it keeps. The service feeds them
// what it read in its transaction. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/cash/cash_session.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/check/payment.h"
#include "tarvos/internal/pos/domain/financial/operation.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/shift/shift.h"

namespace tarvos::pos::app::check {

inline constexpr std::string_view kCancellationPermission = "pos.precheck.cancel";
inline constexpr std::string_view kRefundPermission = "pos.payment.refund";
inline constexpr std::string_view kCancelUnconfirmedPermission = "pos.order.cancel_unconfirmed";
inline constexpr std::string_view kLegacyRefundReason = "legacy_payment_refund";
inline constexpr std::string_view kAmountRange = "amount exceeds supported range";

// A cancellation undoes a sale inside its own open shift and business day; a
// refund gives money back once that shift is closed or the day has turned.
::platform::Status EnsureFinancialBoundary(std::string_view type, const ::tarvos::pos::domain::shift::Shift& order_shift,
                                           const ::tarvos::pos::domain::cash::CashSession& session,
                                           std::string_view check_business_date,
                                           std::string_view current_business_date);

// The fields a cancellation or refund takes from the sale it compensates and
// the till it is recorded on; the operation's status becomes "recorded".
void RecordAgainstSale(::tarvos::pos::domain::financial::Operation& op, const ::tarvos::pos::domain::order::Order& order,
                       const ::tarvos::pos::domain::check::Check& check,
                       const ::tarvos::pos::domain::cash::CashSession& session, std::string precheck_id,
                       std::string business_date);

// The precheck named by the check's snapshot; empty when the check has no
// snapshot or the snapshot names none.
::platform::Result<std::string> PrecheckIDFromCheckSnapshot(const ::tarvos::pos::domain::check::Check& check);

// A blank kind follows the amount; "full" and "partial" must agree with it.
::platform::Result<std::string> NormalizeOperationKind(std::string_view kind, int64_t amount, int64_t remaining);

// The captured payments summed per method, methods in order of first
// appearance; they must add up to the check total.
::platform::Result<std::vector<::tarvos::pos::domain::financial::PaymentBreakdownEntry>> PaymentBreakdown(
    const std::vector<::tarvos::pos::domain::check::Payment>& payments, int64_t check_total);

// The amount of quantity units of a line of line_quantity units costing
// line_total, rounded half up; the whole total for no quantity or the whole.
::platform::Result<int64_t> SelectedLineAmount(int64_t line_total, int64_t line_quantity, int64_t quantity);

// The frozen document of the operation, the check's own snapshot embedded.
::platform::Result<std::string> BuildFinancialOperationSnapshot(
    const ::tarvos::pos::domain::financial::Operation& operation, const ::tarvos::pos::domain::check::Check& check);

}  // namespace tarvos::pos::app::check
