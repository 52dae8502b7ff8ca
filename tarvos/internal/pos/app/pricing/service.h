// The pricing service: attaches discounts and surcharges to an open order,
// lists the restaurant's active pricing policies for a terminal, and prices
// an order by handing everything the calculator needs to it. It owns no
// arithmetic: amounts, rounding and taxes are the calculator's. Called by the
// facade and by the precheck service (CalculateOrderPricing). Keeps no state;
// safe to share between threads (writes serialise on the store's transaction).
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/pricing/commands.h"
#include "tarvos/internal/pos/app/pricing/ports.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/pricing/adjustment.h"
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"
#include "tarvos/internal/pos/domain/pricing/pricing_policy.h"

namespace tarvos::pos::app::pricing {

using ::platform::Context;
using ::platform::Result;
namespace domainpricing = ::tarvos::pos::domain::pricing;

inline constexpr std::string_view kViewPermission = "pos.pricing.view";
inline constexpr std::string_view kDiscountApplyPermission = "pos.pricing.discount.apply";
inline constexpr std::string_view kSurchargeApplyPermission = "pos.pricing.surcharge.apply";

class Service {
 public:
  Service(PricingPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // The stored discount (event "OrderDiscountApplied"). The order must be the
  // command device's, open and without an issued precheck; the whole order
  // is priced before commit, so a discount the calculator refuses is never
  // stored.
  Result<domainpricing::OrderDiscount> AddDiscount(const Context& ctx, AddDiscountCommand command);
  // The stored surcharge (event "OrderSurchargeApplied"), always of kind
  // "service_charge" and order-scoped; otherwise as AddDiscount.
  Result<domainpricing::OrderSurcharge> AddSurcharge(const Context& ctx, AddSurchargeCommand command);

  // Operator reads ("pos.pricing.view"). The active policies of the
  // operator's restaurant, by application index then id, manual ones included.
  Result<std::vector<domainpricing::PricingPolicy>> ListActivePricingPoliciesAsOperator(const Context& ctx,
                                                                                        shared::CommandMeta meta);
  // The priced order; an order of another restaurant than the operator's is
  // refused as forbidden.
  Result<domainpricing::CalculationResult> GetOrderPricingAsOperator(const Context& ctx, std::string_view order_id,
                                                                     shared::CommandMeta meta);

  // Ungated: callers gate. Reads through the transaction the context
  // carries, so a caller's uncommitted adjustments are priced too.
  Result<domainpricing::CalculationResult> CalculateOrderPricing(const Context& ctx, std::string_view order_id);

 private:
  PricingPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::pricing
