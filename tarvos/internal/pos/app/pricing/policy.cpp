/*
 * Finds the pricing policy that a discount or surcharge command is to apply. With a policy id, the
 * policy is loaded from the repository and must pass ValidatePolicyForOrder; without one, a
 * temporary policy is filled from the command's own amounts and returned without that check. Both
 * paths give the same type, so the caller can go on without caring where the policy came from. The
 * HasManual functions tell whether a command carries ad-hoc values at all.
 */
#include "tarvos/internal/pos/app/pricing/policy.h"

#include <string>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"

namespace tarvos::pos::app::pricing::detail {

namespace domain = ::tarvos::pos::domain;
namespace kinds = ::tarvos::pos::domain::pricing;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;

namespace {

using domain::Refuse;

::platform::Result<PricingPolicy> StoredPolicy(const ::platform::Context& ctx,
                                               ::tarvos::pos::ports::PricingRepository& repo,
                                               std::string_view policy_id, std::string_view order_restaurant_id,
                                               std::string_view expected_kind, const MaybeOperator& op) {
  auto policy = repo.GetPricingPolicy(ctx, policy_id);
  // A failed lookup goes back unchanged, so the caller sees the repository's own error.
  if (!policy) return policy;
  if (auto valid = ValidatePolicyForOrder(&*policy, order_restaurant_id, expected_kind, op); !valid) {
    return std::unexpected(valid.error());
  }
  return policy;
}

}  // namespace

// True as soon as one ad-hoc field is set. The reason and order_line_id do not count, since they
// can also accompany a stored policy. Blank strings count as unset and so does zero, but a
// negative amount counts as set.
bool HasManualDiscountFields(const AddDiscountCommand& command) {
  return !IsBlank(command.scope) || command.application_index != 0 || !IsBlank(command.amount_kind) ||
         command.amount_minor != 0 || command.value_basis_points != 0;
}

bool HasManualSurchargeFields(const AddSurchargeCommand& command) {
  // Looks at kind where the discount version looks at scope, as a surcharge command has no scope.
  return !IsBlank(command.kind) || command.application_index != 0 || !IsBlank(command.amount_kind) ||
         command.amount_minor != 0 || command.value_basis_points != 0;
}

// Passes when no permission is asked for, and also when there is no operator to check. Only the
// wanted name is trimmed: " x " matches a held "x", while a held " x " matches nothing.
bool OperatorHasPermission(const MaybeOperator& op, std::string_view permission) {
  const std::string_view wanted = TrimSpace(permission);
  if (wanted.empty() || !op) return true;
  for (const auto& held : op->permissions) {
    if (held == wanted) return true;
  }
  return false;
}

::platform::Status ValidatePolicyForOrder(const PricingPolicy* policy, std::string_view order_restaurant_id,
                                          std::string_view expected_kind, const MaybeOperator& op) {
  // The checks run in a fixed order and the first failure decides the error. A policy that is both
  // foreign and inactive is thus reported as forbidden, not as inactive.
  if (policy == nullptr) return Refuse(domain::ErrInvalidOperation, "pricing policy is required");
  if (policy->restaurant_id != order_restaurant_id) {
    return Refuse(domain::ErrForbidden, "pricing policy belongs to another restaurant");
  }
  if (!policy->active) return Refuse(domain::ErrInvariantViolation, "pricing policy is inactive");
  // Manual overrides need a manager flow this node does not offer.
  if (policy->manual) {
    return Refuse(domain::ErrForbidden, "manual override pricing policy is outside pilot runtime flow");
  }
  // Stops a surcharge policy's id from being used in a discount command, and the other way round.
  if (policy->kind != expected_kind) return Refuse(domain::ErrInvalidOperation, "pricing policy kind mismatch");
  // Zero is refused as well as negatives, so the lowest index a stored policy can have is 1.
  if (policy->application_index <= 0) {
    return Refuse(domain::ErrInvalidOperation, "pricing policy application_index must be positive");
  }
  // Comes last, so a missing permission is reported only for a policy that is otherwise usable on
  // this order.
  if (!OperatorHasPermission(op, policy->requires_permission)) {
    return Refuse(domain::ErrForbidden, fmt::format("permission {} is required", policy->requires_permission));
  }
  return {};
}

::platform::Result<PricingPolicy> DiscountPolicyFromCommand(const ::platform::Context& ctx,
                                                            ::tarvos::pos::ports::PricingRepository& repo,
                                                            std::string_view policy_id,
                                                            std::string_view order_restaurant_id,
                                                            const MaybeOperator& op,
                                                            const AddDiscountCommand& command) {
  // The policy_id argument decides, not command.pricing_policy_id. Only a truly empty id means
  // ad-hoc; one made of spaces would be looked up, so any trimming has to happen before the call.
  // With a stored policy the command's amounts are not read.
  if (!policy_id.empty()) {
    return StoredPolicy(ctx, repo, policy_id, order_restaurant_id, kinds::kPricingPolicyKindDiscount, op);
  }
  // Lives only in the returned value; nothing is written to the repository. Fields not set below
  // keep their defaults.
  PricingPolicy transient;
  transient.restaurant_id = std::string(order_restaurant_id);
  transient.kind = std::string(kinds::kPricingPolicyKindDiscount);
  // Scope, amounts and index are copied as sent, with no range or spelling check at this point.
  transient.scope = command.scope;
  transient.amount_kind = command.amount_kind;
  transient.amount_minor = command.amount_minor;
  transient.value_basis_points = command.value_basis_points;
  transient.application_index = command.application_index;
  transient.active = true;
  return transient;
}

::platform::Result<PricingPolicy> SurchargePolicyFromCommand(const ::platform::Context& ctx,
                                                             ::tarvos::pos::ports::PricingRepository& repo,
                                                             std::string_view policy_id,
                                                             std::string_view order_restaurant_id,
                                                             const MaybeOperator& op,
                                                             const AddSurchargeCommand& command) {
  if (!policy_id.empty()) {
    return StoredPolicy(ctx, repo, policy_id, order_restaurant_id, kinds::kPricingPolicyKindSurcharge, op);
  }
  PricingPolicy transient;
  transient.restaurant_id = std::string(order_restaurant_id);
  transient.kind = std::string(kinds::kPricingPolicyKindSurcharge);
  // Fixed to the whole order, because the command has no scope to copy. The command's kind is not
  // carried over either.
  transient.scope = std::string(kinds::kDiscountScopeOrder);
  transient.amount_kind = command.amount_kind;
  transient.amount_minor = command.amount_minor;
  transient.value_basis_points = command.value_basis_points;
  transient.application_index = command.application_index;
  transient.active = true;
  return transient;
}

}  // namespace tarvos::pos::app::pricing::detail
