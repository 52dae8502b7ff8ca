// Pricing enumerations; every text is compared exactly (case-sensitive, not
// trimmed). Pure.
#pragma once

#include <string_view>

namespace tarvos::pos::domain::pricing {

// ModifierType: the kind of one order adjustment in the calculation.
inline constexpr std::string_view kModifierTypeDiscount = "discount";
inline constexpr std::string_view kModifierTypeSurcharge = "surcharge";

// DiscountScope.
inline constexpr std::string_view kDiscountScopeOrder = "order";
inline constexpr std::string_view kDiscountScopeLine = "line";

// AmountKind: "fixed" is an amount in minor units, "percentage" basis points
// of the target (10000 = 100 %).
inline constexpr std::string_view kAmountKindFixed = "fixed";
inline constexpr std::string_view kAmountKindPercentage = "percentage";

// SurchargeKind.
inline constexpr std::string_view kSurchargeKindServiceCharge = "service_charge";
inline constexpr std::string_view kSurchargeKindPB1ServiceFee = "pb1_service_fee";
inline constexpr std::string_view kSurchargeKindManual = "manual";

// TaxRuleKind.
inline constexpr std::string_view kTaxRuleKindPercentage = "percentage";
inline constexpr std::string_view kTaxRuleKindFixed = "fixed";

// TaxMode: "inclusive" tax is contained in the price, "exclusive" is added on top.
inline constexpr std::string_view kTaxModeInclusive = "inclusive";
inline constexpr std::string_view kTaxModeExclusive = "exclusive";

// TaxCalculationMoment. An empty moment means "after_discounts_surcharges".
inline constexpr std::string_view kTaxMomentBeforeDiscountsSurcharges = "before_discounts_surcharges";
inline constexpr std::string_view kTaxMomentAfterDiscountsSurcharges = "after_discounts_surcharges";
inline constexpr std::string_view kTaxMomentFinalOrderTotal = "final_order_total";

// PricingPolicyKind.
inline constexpr std::string_view kPricingPolicyKindDiscount = "discount";
inline constexpr std::string_view kPricingPolicyKindSurcharge = "surcharge";

// Every pricing result names this rounding policy.
inline constexpr std::string_view kRoundingPolicy = "integer_half_up_minor_units_v1";

// The calculation steps, in the order a result's pipeline lists them.
inline constexpr std::string_view kPipelineOrderLinesSubtotal = "order_lines_subtotal";
inline constexpr std::string_view kPipelineOrderedModifiers = "ordered_modifiers_by_application_index";
inline constexpr std::string_view kPipelineTaxableBase = "taxable_base";
inline constexpr std::string_view kPipelineTaxes = "taxes";
inline constexpr std::string_view kPipelineGrandTotal = "grand_total";

bool IsValidModifierType(std::string_view type);
bool IsValidDiscountScope(std::string_view scope);
bool IsValidAmountKind(std::string_view kind);
bool IsValidSurchargeKind(std::string_view kind);
bool IsValidTaxRuleKind(std::string_view kind);
bool IsValidTaxMode(std::string_view mode);
// The empty moment is not valid here; master data fills it in first.
bool IsValidTaxCalculationMoment(std::string_view moment);
bool IsValidPricingPolicyKind(std::string_view kind);

}  // namespace tarvos::pos::domain::pricing
