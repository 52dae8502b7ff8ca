/*
 * Membership checks for the texts that pricing data carries as kinds. Each function compares its
 * argument with a fixed set of constants and keeps no state, so an empty text or one in another
 * case, such as "Manual", gives false.
 */
#include "tarvos/internal/pos/domain/pricing/kinds.h"

namespace tarvos::pos::domain::pricing {

bool IsValidModifierType(std::string_view type) {
  return type == kModifierTypeDiscount || type == kModifierTypeSurcharge;
}

bool IsValidDiscountScope(std::string_view scope) {
  return scope == kDiscountScopeOrder || scope == kDiscountScopeLine;
}

bool IsValidAmountKind(std::string_view kind) { return kind == kAmountKindFixed || kind == kAmountKindPercentage; }

bool IsValidSurchargeKind(std::string_view kind) {
  return kind == kSurchargeKindServiceCharge || kind == kSurchargeKindPB1ServiceFee || kind == kSurchargeKindManual;
}

// Accepts the same two texts as IsValidAmountKind today, but through its own constants, so either
// set can grow without changing the other.
bool IsValidTaxRuleKind(std::string_view kind) { return kind == kTaxRuleKindPercentage || kind == kTaxRuleKindFixed; }

bool IsValidTaxMode(std::string_view mode) { return mode == kTaxModeInclusive || mode == kTaxModeExclusive; }

bool IsValidTaxCalculationMoment(std::string_view moment) {
  return moment == kTaxMomentBeforeDiscountsSurcharges || moment == kTaxMomentAfterDiscountsSurcharges ||
         moment == kTaxMomentFinalOrderTotal;
}

bool IsValidPricingPolicyKind(std::string_view kind) {
  return kind == kPricingPolicyKindDiscount || kind == kPricingPolicyKindSurcharge;
}

}  // namespace tarvos::pos::domain::pricing
