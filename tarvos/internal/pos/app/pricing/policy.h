// Which pricing policy an adjustment may come from, and how an ad-hoc
// adjustment is formed from cashier input. Internal to the pricing service;
// stateless functions.
#pragma once

#include <optional>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/pricing/commands.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/pricing/pricing_policy.h"
#include "tarvos/internal/pos/ports/catalog.h"

namespace tarvos::pos::app::pricing::detail {

using PricingPolicy = ::tarvos::pos::domain::pricing::PricingPolicy;
using MaybeOperator = std::optional<shared::OperatorContext>;

// Amount fields a cashier may only send without a policy; reason and the line
// target are not among them.
bool HasManualDiscountFields(const AddDiscountCommand& command);
bool HasManualSurchargeFields(const AddSurchargeCommand& command);

// Yes for a blank permission and for origins without an operator.
bool OperatorHasPermission(const MaybeOperator& op, std::string_view permission);

// The checks a stored policy passes before an order may use it, in order; the
// first failure wins.
::platform::Status ValidatePolicyForOrder(const PricingPolicy* policy, std::string_view order_restaurant_id,
                                          std::string_view expected_kind, const MaybeOperator& op);

// The stored policy named by policy_id (trimmed), checked for the order; or,
// for a blank id, a transient policy from the command's fields that is never
// stored and is left for the calculator to judge.
::platform::Result<PricingPolicy> DiscountPolicyFromCommand(const ::platform::Context& ctx,
                                                            ::tarvos::pos::ports::PricingRepository& repo,
                                                            std::string_view policy_id,
                                                            std::string_view order_restaurant_id,
                                                            const MaybeOperator& op,
                                                            const AddDiscountCommand& command);
::platform::Result<PricingPolicy> SurchargePolicyFromCommand(const ::platform::Context& ctx,
                                                             ::tarvos::pos::ports::PricingRepository& repo,
                                                             std::string_view policy_id,
                                                             std::string_view order_restaurant_id,
                                                             const MaybeOperator& op,
                                                             const AddSurchargeCommand& command);

}  // namespace tarvos::pos::app::pricing::detail
