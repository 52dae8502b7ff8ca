/*
 * Lists the payment methods an operator may offer, with an audit record at the start and at each
 * way out. The session gate runs first because it yields the restaurant whose methods are then
 * read from the store. The list begins with the built-in methods, and the stored ones are filtered
 * and moved in behind them.
 */
#include "tarvos/internal/pos/app/check/service.h"

#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
using domain::check::PaymentMethodRef;

::platform::Result<std::vector<PaymentMethodRef>> Service::ListActivePaymentMethodsAsOperator(
    const ::platform::Context& ctx, const shared::CommandMeta& meta) const {
  shared::Audit audit{"edge.check", "payment_method.list", "payment_method", "", "read", meta};
  shared::AuditTrace("payment methods list requested", {}, audit);
  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {});
  if (!gate) {
    shared::AuditOutcome("payment methods list denied", {}, audit, gate.error());
    return std::unexpected(gate.error());
  }
  // A gate that succeeds can still hold no operator, and without one there is no restaurant id to
  // look up.
  if (!gate->has_value()) {
    auto err = domain::Errorf(domain::ErrInvalidOperation, "operator session is required");
    shared::AuditOutcome("payment methods list rejected", {}, audit, err);
    return std::unexpected(err);
  }
  auto stored = repo_.payment_methods.ListPaymentMethods(ctx, (*gate)->session.restaurant_id);
  if (!stored) {
    shared::AuditOutcome("payment methods list failed", {}, audit, stored.error());
    return std::unexpected(stored.error());
  }
  std::vector<PaymentMethodRef> methods = domain::check::BuiltinPaymentMethods();
  for (auto& method : *stored) {
    if (method.enabled && !method.requires_provider) methods.push_back(std::move(method));
  }
  // The count takes in the built-in methods.
  shared::AuditSuccess("payment methods list completed", {{"method_count", static_cast<int64_t>(methods.size())}},
                       audit);
  return methods;
}

}  // namespace tarvos::pos::app::check
