/*
 * Decides whether a sale may be cancelled or refunded, how much of a line is given back, and how
 * the operation is written down. The functions keep no state and read no repository: the caller
 * passes loaded records and gets a value or a refusal. RecordAgainstSale copies the sale's fields
 * onto the operation and BuildFinancialOperationSnapshot serialises the result, so the id, amount,
 * items, payment breakdown and reopened order must be set before the snapshot is built.
 */
#include "tarvos/internal/pos/app/check/financial_rules.h"

#include <algorithm>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/money.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
namespace financial = ::tarvos::pos::domain::financial;
using ::platform::Result;
using ::platform::text::TrimSpace;
using domain::Refuse;

::platform::Status EnsureFinancialBoundary(std::string_view type, const domain::shift::Shift& order_shift,
                                           const domain::cash::CashSession& session,
                                           std::string_view check_business_date,
                                           std::string_view current_business_date) {
  if (type == financial::kOperationTypeRefund) {
    // Either condition is enough: a shift closed on the same day allows a refund, and so does a
    // shift still open once the business date differs. Dates are compared as text, so both must
    // use one format.
    if (order_shift.status == domain::shift::kShiftStatusClosed || check_business_date != current_business_date) {
      return {};
    }
    return Refuse(domain::ErrInvariantViolation, "refund requires closed original shift or later business day");
  }
  if (type == financial::kOperationTypeCancellation) {
    // All three must hold. If the sale's shift is open today but the cash session belongs to
    // another shift, the cancellation is refused, and the refund branch above refuses it too.
    if (order_shift.status == domain::shift::kShiftStatusOpen && session.shift_id == order_shift.id &&
        check_business_date == current_business_date) {
      return {};
    }
    return Refuse(domain::ErrInvariantViolation, "cancellation requires original open shift and same business day");
  }
  return Refuse(domain::ErrInvalidOperation, "unsupported financial operation type");
}

// A blank result means the snapshot names no precheck, which is not an error; the caller has to
// handle it. Only text that does not parse is refused.
Result<std::string> PrecheckIDFromCheckSnapshot(const domain::check::Check& check) {
  if (check.snapshot.text.empty()) return std::string();
  auto parsed = domain::wire::Parse(check.snapshot.text);
  if (!parsed) return Refuse(domain::ErrInvariantViolation, "check snapshot cannot be parsed");
  if (!parsed->is_object()) return std::string();
  auto it = parsed->find("precheck_id");
  if (it == parsed->end() || !it->is_string()) return std::string();
  return std::string(TrimSpace(it->get<std::string>()));
}

Result<std::string> NormalizeOperationKind(std::string_view kind, int64_t amount, int64_t remaining) {
  // A blank kind is inferred: with 1000 remaining, 1000 becomes full and 400 partial. A stated
  // kind is checked instead, so full with 400 or partial with 1000 is refused.
  if (kind.empty()) {
    return std::string(amount == remaining ? financial::kOperationKindFull : financial::kOperationKindPartial);
  }
  if (kind == financial::kOperationKindFull) {
    if (amount != remaining) return Refuse(domain::ErrInvalidOperation, "full operation must cover remaining check amount");
    return std::string(kind);
  }
  if (kind == financial::kOperationKindPartial) {
    if (amount >= remaining) {
      return Refuse(domain::ErrInvalidOperation, "partial operation must be below remaining check amount");
    }
    return std::string(kind);
  }
  return Refuse(domain::ErrInvalidOperation, "unsupported operation kind");
}

// Sums captured payments per method, in the order methods first appear. Payments of 300 and 200 by
// one method and 500 by another give two entries of 500, accepted only if check_total is exactly
// 1000.
Result<std::vector<financial::PaymentBreakdownEntry>> PaymentBreakdown(
    const std::vector<domain::check::Payment>& payments, int64_t check_total) {
  std::vector<financial::PaymentBreakdownEntry> entries;
  int64_t sum = 0;
  for (const auto& payment : payments) {
    if (payment.status != domain::check::kPaymentStatusCaptured) continue;
    auto grown = domain::pricing::SafeAddNonNegative(sum, payment.amount, kAmountRange);
    if (!grown) return std::unexpected(grown.error());
    sum = *grown;
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.method == payment.method; });
    if (entry == entries.end()) {
      entries.push_back({payment.method, payment.amount});
    } else {
      // Within the total already summed, so it cannot leave the range.
      entry->amount += payment.amount;
    }
  }
  if (sum != check_total) return Refuse(domain::ErrInvariantViolation, "captured payments do not match finalized check");
  return entries;
}

Result<int64_t> SelectedLineAmount(int64_t line_total, int64_t line_quantity, int64_t quantity) {
  // A quantity of 0 or less, or one that covers the line, means the whole line. Past this point
  // line_quantity is at least 2, so the ratio never divides by zero. One of 3 units on a line of
  // 1000 gives 333, two give 667.
  if (quantity <= 0 || quantity >= line_quantity) return line_total;
  auto prorated = domain::pricing::RoundRatioHalfUp(line_total, quantity, line_quantity);
  if (!prorated) return Refuse(domain::ErrInvalidOperation, kAmountRange);
  return prorated;
}

Result<std::string> BuildFinancialOperationSnapshot(const financial::Operation& operation,
                                                    const domain::check::Check& check) {
  namespace wire = domain::wire;
  wire::Json j = wire::Json::object();
  wire::Put(j, "document_type", std::string("financial_operation"));
  wire::Put(j, "operation_id", operation.id);
  wire::Put(j, "operation_type", operation.operation_type);
  wire::Put(j, "operation_kind", operation.operation_kind);
  wire::Put(j, "check_id", operation.check_id);
  wire::Put(j, "reopened_order_id", operation.reopened_order_id);
  wire::Put(j, "amount", operation.amount);
  wire::Put(j, "discount_total", operation.discount_total);
  wire::Put(j, "surcharge_total", operation.surcharge_total);
  wire::Put(j, "tax_total", operation.tax_total);
  wire::Put(j, "currency", operation.currency);
  wire::Put(j, "business_date_local", operation.business_date_local);
  wire::Put(j, "created_at", operation.created_at);
  if (check.snapshot.text.empty()) {
    j["check_snapshot"] = nullptr;
  } else {
    // Parsed first so that the check's snapshot nests as JSON and not as a quoted string.
    auto embedded = wire::Parse(check.snapshot.text);
    if (!embedded) return Refuse(domain::ErrInvariantViolation, "check snapshot cannot be parsed");
    j["check_snapshot"] = std::move(*embedded);
  }
  wire::Put(j, "items", operation.items);
  // As the record writes it: null when there is none.
  j["payment_breakdown"] = operation.payment_breakdown.empty() ? wire::Json(nullptr)
                                                                : wire::ToJSONValue(operation.payment_breakdown);
  return wire::Marshal(j);
}

void RecordAgainstSale(financial::Operation& op, const domain::order::Order& order, const domain::check::Check& check,
                       const domain::cash::CashSession& session, std::string precheck_id, std::string business_date) {
  op.restaurant_id = order.restaurant_id;
  op.device_id = order.device_id;
  op.cash_session_id = session.id;
  // shift_id is the shift of the session giving the money back, original_shift_id that of the
  // sale; in a refund they can differ.
  op.shift_id = session.shift_id;
  op.original_shift_id = order.shift_id;
  op.check_id = check.id;
  op.precheck_id = std::move(precheck_id);
  op.status = std::string(financial::kOperationStatusRecorded);
  // These totals are the check's own, not scaled to the operation's amount.
  op.discount_total = check.discount_total;
  op.surcharge_total = check.surcharge_total;
  op.tax_total = check.tax_total;
  op.currency = check.currency_code;
  op.business_date_local = std::move(business_date);
}

}  // namespace tarvos::pos::app::check
