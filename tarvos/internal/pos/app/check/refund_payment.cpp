// The legacy refund of one payment: the check and what is left of it are
// read first, then the core records the refund with the payment as its one
// item. The core's split covers every payment of the check, so only the
// payment that paid the whole check can be refunded here.
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/check/financial.h"
#include "tarvos/internal/pos/app/check/financial_rules.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
namespace financial = ::tarvos::pos::domain::financial;
using ::platform::Context;
using ::platform::Result;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::Refuse;
using domain::check::Payment;

// Returns the payment as read at the start; it is not read again once the refund is recorded.
// Refusals for a bad meta or a blank payment_id come before the audit entry is opened and so write
// no outcome here.
Result<Payment> FinancialOperations::RefundPayment(const Context& ctx, RefundPaymentCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (TrimSpace(command.payment_id).empty()) return Refuse(domain::ErrInvalidOperation, "payment_id is required");
  // Filled in before the meta is copied into the audit and the request, so both carry the same
  // command id.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const std::string reason(TrimSpace(command.reason));

  shared::Audit audit{"edge.check", "payment.refund", "payment", command.payment_id, "write", command.meta};
  shared::AuditAttempt("payment refund requested", {{"reason_provided", !reason.empty()}}, audit);
  constexpr std::string_view kCompleted = "payment refund completed";
  // Failures after the audited attempt leave through here, so the attempt also gets its outcome.
  // The error is handed to the audit before it is moved into the result.
  const auto fail = [&](::platform::Error err, shared::Attrs attrs = {}) -> Result<Payment> {
    shared::AuditLifecycleOutcome(kCompleted, std::move(attrs), audit, err);
    return std::unexpected(std::move(err));
  };

  auto payment = repo_.payments.GetPayment(ctx, command.payment_id);
  if (!payment) return fail(payment.error());
  if (payment->status != domain::check::kPaymentStatusCaptured) {
    return fail(domain::Errorf(domain::ErrInvariantViolation, "payment is not captured"));
  }
  // The check is found step by step: the payment names its precheck, the precheck its order, and
  // the order leads to the check.
  auto precheck = repo_.prechecks.GetPrecheck(ctx, payment->precheck_id);
  if (!precheck) return fail(precheck.error());
  auto check = repo_.checks.GetCheckByOrder(ctx, precheck->order_id);
  if (!check) {
    // A missing check means the order is not finalised yet, which is reported as a broken
    // precondition and not as an unknown id. Other errors pass unchanged.
    if (check.error().Is(domain::ErrNotFound)) {
      return fail(domain::Errorf(domain::ErrInvariantViolation, "refund requires finalized check"));
    }
    return fail(check.error());
  }
  // The kind depends on what is left of the check. With a total of 1000 and nothing compensated, a
  // payment of 1000 makes the refund full and one of 400 makes it partial.
  auto compensated = CompensatedAmount(ctx, check->id);
  if (!compensated) return fail(compensated.error(), {{"check_id", MaskID(check->id)}});
  Request request;
  request.meta = command.meta;
  request.check_id = check->id;
  // Settled from the reads above; a compensation that lands before the
  // core's transaction is refused there by the one-compensation rule.
  request.operation_kind = std::string(payment->amount == check->total - *compensated
                                           ? financial::kOperationKindFull
                                           : financial::kOperationKindPartial);
  request.inventory_disposition = std::string(financial::kDispositionNoStockEffect);
  // A blank reason is replaced for the record, while the audit above has already noted whether the
  // caller gave one.
  request.reason = reason.empty() ? std::string(kLegacyRefundReason) : reason;
  FinancialOperationItemCommand item;
  item.scope = std::string(financial::kItemScopePayment);
  item.payment_id = payment->id;
  item.amount = payment->amount;
  item.currency = payment->currency;
  request.items.push_back(std::move(item));
  request.compatibility_payment_refund = true;

  auto operation = RecordFinancialOperation(ctx, financial::kOperationTypeRefund, std::move(request));
  if (!operation) return fail(operation.error(), {{"check_id", MaskID(check->id)}});
  // The figures come from the operation the core recorded, not from the request.
  shared::AuditLifecycleOutcome(kCompleted,
                                {{"check_id", MaskID(check->id)},
                                 {"operation_kind", operation->operation_kind},
                                 {"amount_minor", operation->amount},
                                 {"currency", operation->currency}},
                                audit, std::nullopt);
  return payment;
}

}  // namespace tarvos::pos::app::check
