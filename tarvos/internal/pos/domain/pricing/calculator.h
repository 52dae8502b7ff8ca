// The order pricing calculator: from an order's lines, discounts, surcharges and
// tax data it computes every amount of the priced order in integer minor units.
// Pure: reads no storage, keeps no state, never changes its inputs; any number
// of threads may call it at once. Callers: the pricing and precheck services.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/pricing/adjustment.h"
#include "tarvos/internal/pos/domain/pricing/calculation_input.h"
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"
#include "tarvos/internal/pos/domain/pricing/tax.h"

namespace tarvos::pos::domain::pricing {

// Tax profiles by profile id.
using TaxProfileMap = std::map<std::string, TaxProfile>;
// Each profile's tax rules, by profile id.
using TaxRuleMap = std::map<std::string, std::vector<TaxRule>>;

class Calculator {
 public:
  // Prices one order. Discounts and surcharges apply in ascending application
  // index, each on the amounts the ones before it left. Every failure wraps
  // ErrInvalidOperation and returns no result.
  ::platform::Result<CalculationResult> Calculate(std::string_view currency_code,
                                                  const std::vector<OrderLineInput>& lines,
                                                  const std::vector<OrderDiscount>& discounts,
                                                  const std::vector<OrderSurcharge>& surcharges,
                                                  const TaxProfileMap& tax_profiles,
                                                  const TaxRuleMap& tax_rules) const;
};

}  // namespace tarvos::pos::domain::pricing
