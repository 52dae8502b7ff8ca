/*
 * Turns discount and surcharge commands into stored adjustments of an order. Both writes normalise
 * and validate the command first, then do the rest in one transaction: duplicate check, operator
 * gate, order check, policy, index check, insert, repricing and event. Each step relies on the
 * ones before it, and an error from any of them ends the transaction's work and becomes the
 * result. The record is built in a variable outside the transaction callback, so the audit outcome
 * and the return value can use it afterwards.
 */
#include "tarvos/internal/pos/app/pricing/service.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/pricing/policy.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"

namespace tarvos::pos::app::pricing {

namespace domain = ::tarvos::pos::domain;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::order::Order;
using domainpricing::OrderDiscount;
using domainpricing::OrderSurcharge;
using domainpricing::PricingPolicy;

namespace {

using shared::ErrorOf;

using domain::Refuse;

// No record id is known yet at this point; both writes set data_object_id later, once they have
// built a record. Call it after the command id is settled, so the audit carries the id that is
// really used.
shared::Audit WriteAudit(std::string_view action, std::string_view data_object, const shared::CommandMeta& meta) {
  return shared::Audit{"edge.pricing", std::string(action), std::string(data_object), "", "write", meta};
}

// Blank text becomes nullopt, so an optional field is absent rather than an empty string, and " L2
// " becomes "L2". The result is a copy and does not depend on the lifetime of the view.
std::optional<std::string> NonBlank(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The command's reason, else the policy's name.
std::optional<std::string> ReasonFor(std::string_view reason, const PricingPolicy& policy) {
  // A policy named " Ten off " gives the reason "Ten off" when the command has none; if both are
  // blank the adjustment is stored without a reason.
  if (auto own = NonBlank(reason)) return own;
  return NonBlank(policy.name);
}

// The stored order when the command's device may change its pricing: same
// device, "open", and no issued precheck (an issued precheck freezes the
// amounts the guest was shown).
Result<Order> EnsurePricingEditableOrder(const Context& ctx, PricingPorts& repo, std::string_view order_id,
                                         std::string_view device_id) {
  auto order = repo.orders.GetOrder(ctx, order_id);
  if (!order) return order;
  // An exact comparison, so the command's metadata must have been through PrepareCommand first; a
  // device id still padded with spaces would not match.
  if (order->device_id != device_id) {
    return Refuse(domain::ErrInvariantViolation, "order device does not match command device");
  }
  if (order->status != domain::order::kOrderStatusOpen) {
    return Refuse(domain::ErrInvariantViolation, "cannot change pricing for non-open order");
  }
  // Success is the refusing case here: finding an active precheck blocks the change, and
  // ErrNotFound is the answer that lets it go on.
  auto precheck = repo.prechecks.GetActivePrecheckByOrder(ctx, order->id);
  if (precheck) return Refuse(domain::ErrInvariantViolation, "cannot change pricing with active precheck");
  // Other errors must be passed on. Treating them like ErrNotFound would let a failed read pass
  // for "no precheck" and change amounts already shown to a guest.
  if (!precheck.error().Is(domain::ErrNotFound)) return std::unexpected(precheck.error());
  return order;
}

// Discounts and surcharges share one pipeline, so an index is unique across
// both lists of the order.
Status EnsureApplicationIndexAvailable(const Context& ctx, PricingPorts& repo, std::string_view order_id,
                                       int application_index) {
  // Must run before the new row is inserted, or that row would be found as its own duplicate. If a
  // surcharge already holds index 4, a discount with index 4 is refused, and the other way round;
  // other orders are not looked at.
  auto discounts = repo.adjustments.ListOrderDiscounts(ctx, order_id);
  if (!discounts) return std::unexpected(discounts.error());
  auto surcharges = repo.adjustments.ListOrderSurcharges(ctx, order_id);
  if (!surcharges) return std::unexpected(surcharges.error());
  for (const auto& d : *discounts) {
    if (d.application_index == application_index) return Refuse(domain::ErrInvalidOperation, "duplicate application_index");
  }
  for (const auto& s : *surcharges) {
    if (s.application_index == application_index) return Refuse(domain::ErrInvalidOperation, "duplicate application_index");
  }
  return {};
}

// The first steps of both writes outside the transaction.
Status PrepareCommand(shared::CommandMeta& meta, std::string_view order_id) {
  // Edits the caller's metadata in place, and comes first so that validation and all later steps
  // see the normalised device fields.
  shared::NormalizeDeviceMeta(meta);
  if (auto valid = shared::ValidateWriteMeta(meta); !valid) return valid;
  if (IsBlank(order_id)) return Refuse(domain::ErrInvalidOperation, "order_id is required");
  return {};
}

// The first steps inside a write's transaction. nullopt: an origin that runs
// without an operator.
Result<std::optional<shared::OperatorContext>> BeginCommand(const Context& tx_ctx, PricingPorts& repo,
                                                            const shared::CommandMeta& meta,
                                                            std::string_view permission) {
  // Looks the command id up in the outbox, where WriteOrderEvent leaves it at the end of a
  // successful write. It precedes the operator gate, so a repeated command is reported as a
  // duplicate before its session or permission is considered.
  if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo.outbox, meta.command_id); !fresh) {
    return std::unexpected(fresh.error());
  }
  return shared::EnsureOperatorSession(tx_ctx, repo.staff, meta, {std::string(permission)});
}

// Call it with the transaction's context, so that the event and the adjustment commit or roll back
// together. The aggregate is the order; the adjustment's own id travels in the payload. Restaurant
// and shift are taken from the stored order, not from the command.
Status WriteOrderEvent(const Context& tx_ctx, PricingPorts& repo, const ::platform::idgen::Generator& ids,
                       const ::platform::clock::Clock& clock, const shared::CommandMeta& meta,
                       const Order& order, std::string_view event_type, domain::wire::Json payload) {
  shared::OutboxWrite write;
  write.meta = meta;
  write.restaurant_id = order.restaurant_id;
  write.shift_id = order.shift_id;
  write.aggregate_type = "Order";
  write.aggregate_id = order.id;
  write.event_type = std::string(event_type);
  write.payload = std::move(payload);
  return shared::WriteOutbox(tx_ctx, repo.outbox, repo.events, ids, clock, std::move(write));
}

}  // namespace

Service::Service(PricingPorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

// The command is taken by value because its metadata and, if blank, its command id are filled in
// here. Refusals up to the policy field check return before the audit attempt is recorded.
Result<OrderDiscount> Service::AddDiscount(const Context& ctx, AddDiscountCommand command) {
  if (auto ready = PrepareCommand(command.meta, command.order_id); !ready) {
    return std::unexpected(ready.error());
  }
  // Trimmed once and used from here on, so an id of spaces counts as no policy and selects the
  // ad-hoc path.
  const std::string policy_id(TrimSpace(command.pricing_policy_id));
  if (!policy_id.empty() && detail::HasManualDiscountFields(command)) {
    return Refuse(domain::ErrInvalidOperation, "cashier discount fields must come from pricing policy");
  }
  // Settled before the audit and the event so both carry the same id. A new id is made per call,
  // so a caller that wants a retry recognised as a duplicate must send its own.
  if (IsBlank(command.meta.command_id)) command.meta.command_id = ids_.NewID();
  const auto now = clock_.Now();
  shared::Audit audit = WriteAudit("order_discount.apply", "order_discount", command.meta);
  shared::AuditAttempt("order discount apply requested",
                       {{"order_id", MaskID(command.order_id)},
                        {"pricing_policy_id", MaskID(policy_id)},
                        {"order_line_id", MaskID(command.order_line_id)}},
                       audit);

  // Filled only after the checks have passed, but it stays filled when the insert, the pricing or
  // the event then fails. Success is therefore decided by st, not by whether this holds a record.
  std::optional<OrderDiscount> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto op = BeginCommand(tx_ctx, repo_, command.meta, kDiscountApplyPermission);
    if (!op) return std::unexpected(op.error());
    auto order = EnsurePricingEditableOrder(tx_ctx, repo_, command.order_id, command.meta.device_id);
    if (!order) return std::unexpected(order.error());
    // The restaurant comes from the stored order, so a policy is checked against the place the
    // order belongs to, whatever the command claims.
    auto policy = detail::DiscountPolicyFromCommand(tx_ctx, repo_.pricing, policy_id, order->restaurant_id, *op,
                                                    command);
    if (!policy) return std::unexpected(policy.error());
    if (auto free = EnsureApplicationIndexAvailable(tx_ctx, repo_, order->id, policy->application_index); !free) {
      return free;
    }

    std::optional<std::string> line_id = NonBlank(command.order_line_id);
    // Only line scope looks up a target. Any other scope, even an unknown ad-hoc one such as
    // "table", takes the else branch, which refuses a target but leaves judging the scope to the
    // pricing step.
    if (policy->scope == domainpricing::kDiscountScopeLine) {
      // A missing target is looked up as an empty id, so it ends as the repository's not-found
      // error and not as a message of its own.
      auto line = repo_.orders.GetOrderLine(tx_ctx, line_id.value_or(""));
      if (!line) return std::unexpected(line.error());
      // The lookup is by line id alone, so a line of another order would be found too; this is
      // where it is turned away, together with voided lines.
      if (line->order_id != order->id || line->status != domain::order::kOrderLineStatusActive) {
        return Refuse(domain::ErrInvariantViolation, "discount line target is not active in order");
      }
    } else if (line_id) {
      return Refuse(domain::ErrInvalidOperation, "order-scoped discount policy must not receive order_line_id");
    }

    OrderDiscount& d = built.emplace();
    d.id = ids_.NewID();
    d.order_id = order->id;
    d.order_line_id = policy->scope == domainpricing::kDiscountScopeLine ? line_id : std::nullopt;
    // Absent for an ad-hoc discount, whose transient policy has no stored row to point to.
    d.pricing_policy_id = NonBlank(policy_id);
    d.scope = policy->scope;
    d.application_index = policy->application_index;
    // The policy's values are copied into the record. Pricing reads the record and not the policy,
    // so a later change to the policy leaves this discount as it was.
    d.amount_kind = policy->amount_kind;
    d.amount_minor = policy->amount_minor;
    d.value_basis_points = policy->value_basis_points;
    d.reason = ReasonFor(command.reason, *policy);
    d.created_at = now;
    // The insert has to come before the pricing, which reloads the order's adjustments through the
    // same transaction and would otherwise miss this one.
    if (auto stored = repo_.adjustments.CreateOrderDiscount(tx_ctx, d); !stored) return stored;
    // Priced before commit: an adjustment the calculator refuses rolls back.
    if (auto priced = CalculateOrderPricing(tx_ctx, order->id); !priced) return std::unexpected(priced.error());
    return WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta, *order, "OrderDiscountApplied", d.ToJSON());
  });

  shared::Attrs attrs{{"order_id", MaskID(command.order_id)}};
  // Also true for a write that failed after building its record, so the audit outcome can name the
  // id that was attempted.
  if (built) {
    audit.data_object_id = built->id;
    attrs.push_back({"scope", built->scope});
    attrs.push_back({"amount_kind", built->amount_kind});
  }
  shared::AuditLifecycleOutcome("order discount apply completed", std::move(attrs), audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  // Dereferencing is sound here: the transaction callback can only succeed after it has filled the
  // record.
  return std::move(*built);
}

// Runs the same sequence as AddDiscount, with its own permission, and without a line target to
// resolve. A change to the order of steps in one method usually belongs in the other.
Result<OrderSurcharge> Service::AddSurcharge(const Context& ctx, AddSurchargeCommand command) {
  if (auto ready = PrepareCommand(command.meta, command.order_id); !ready) {
    return std::unexpected(ready.error());
  }
  const std::string policy_id(TrimSpace(command.pricing_policy_id));
  if (!policy_id.empty() && detail::HasManualSurchargeFields(command)) {
    return Refuse(domain::ErrInvalidOperation, "cashier surcharge fields must come from pricing policy");
  }
  if (IsBlank(command.meta.command_id)) command.meta.command_id = ids_.NewID();
  const auto now = clock_.Now();
  shared::Audit audit = WriteAudit("order_surcharge.apply", "order_surcharge", command.meta);
  shared::AuditAttempt("order surcharge apply requested",
                       {{"order_id", MaskID(command.order_id)}, {"pricing_policy_id", MaskID(policy_id)}}, audit);

  std::optional<OrderSurcharge> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto op = BeginCommand(tx_ctx, repo_, command.meta, kSurchargeApplyPermission);
    if (!op) return std::unexpected(op.error());
    auto order = EnsurePricingEditableOrder(tx_ctx, repo_, command.order_id, command.meta.device_id);
    if (!order) return std::unexpected(order.error());
    auto policy = detail::SurchargePolicyFromCommand(tx_ctx, repo_.pricing, policy_id, order->restaurant_id, *op,
                                                     command);
    if (!policy) return std::unexpected(policy.error());
    // No line is read or recorded for a surcharge, so a line-scoped policy has nothing to apply
    // to. The check precedes the index check and therefore decides the error when both would fail.
    if (policy->scope != domainpricing::kDiscountScopeOrder) {
      return Refuse(domain::ErrInvalidOperation, "surcharge policy must be order-scoped");
    }
    if (auto free = EnsureApplicationIndexAvailable(tx_ctx, repo_, order->id, policy->application_index); !free) {
      return free;
    }

    OrderSurcharge& s = built.emplace();
    s.id = ids_.NewID();
    s.order_id = order->id;
    s.pricing_policy_id = NonBlank(policy_id);
    // Whatever the command or the policy says: the node applies service charges only.
    s.kind = std::string(domainpricing::kSurchargeKindServiceCharge);
    s.application_index = policy->application_index;
    s.amount_kind = policy->amount_kind;
    s.amount_minor = policy->amount_minor;
    s.value_basis_points = policy->value_basis_points;
    s.reason = ReasonFor(command.reason, *policy);
    s.created_at = now;
    // Insert, pricing and event keep this order: pricing needs the row, and the event should
    // describe only a surcharge that has been priced successfully.
    if (auto stored = repo_.adjustments.CreateOrderSurcharge(tx_ctx, s); !stored) return stored;
    if (auto priced = CalculateOrderPricing(tx_ctx, order->id); !priced) return std::unexpected(priced.error());
    return WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta, *order, "OrderSurchargeApplied", s.ToJSON());
  });

  shared::Attrs attrs{{"order_id", MaskID(command.order_id)}};
  if (built) {
    audit.data_object_id = built->id;
    attrs.push_back({"amount_kind", built->amount_kind});
  }
  shared::AuditLifecycleOutcome("order surcharge apply completed", std::move(attrs), audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*built);
}

}  // namespace tarvos::pos::app::pricing
