/*
 * Tests for the JSON form of pricing values and for the exact texts of the pricing kinds. The
 * values are filled in by hand and no calculator runs, so the amounts are sample data and not
 * computed results. Several tests compare whole marshalled strings, which fixes key order as well
 * as content; moving a field in a ToJSON method breaks them. Others send a value through ToJSON
 * and FromJSON and check what survives.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/adjustment.h"
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"
#include "tarvos/internal/pos/domain/pricing/kinds.h"
#include "tarvos/internal/pos/domain/pricing/pricing_policy.h"
#include "tarvos/internal/pos/domain/pricing/tax.h"

namespace tarvos::pos::domain::pricing {
namespace {

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 text.
TimePoint At(const char* text) { return *::platform::clock::ParseRFC3339(text); }

// The constants are string views, and std::string has no implicit conversion from a view, hence
// the explicit construction. The order matters because the first test below compares the pipeline
// as text.
std::vector<std::string> Pipeline() {
  return {std::string(kPipelineOrderLinesSubtotal), std::string(kPipelineOrderedModifiers),
          std::string(kPipelineTaxableBase), std::string(kPipelineTaxes), std::string(kPipelineGrandTotal)};
}

TEST(CalculationResultJSONTest, EmptyListsAreNull) {
  CalculationResult r;
  r.currency_code = "RUB";
  r.rounding_policy = std::string(kRoundingPolicy);
  r.pipeline = Pipeline();
  // Lists without elements are written as null, not as [] and not left out, while zero totals stay
  // in the output as 0.
  EXPECT_EQ(wire::Marshal(r.ToJSON()),
            R"({"currency_code":"RUB","subtotal_minor":0,"discount_total_minor":0,"surcharge_total_minor":0,)"
            R"("tax_total_minor":0,"tax_added_total_minor":0,"grand_total_minor":0,"lines":null,"discounts":null,)"
            R"("surcharges":null,"taxes":null,"rounding_policy":"integer_half_up_minor_units_v1",)"
            R"("pipeline":["order_lines_subtotal","ordered_modifiers_by_application_index","taxable_base","taxes",)"
            R"("grand_total"]})");
  auto back = CalculationResult::FromJSON(r.ToJSON());
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Reading must accept the null written above and turn it back into an empty list.
  EXPECT_TRUE(back->lines.empty());
}

TEST(CalculationResultJSONTest, PricedOrderRoundTrips) {
  LineBreakdown plain;
  plain.order_line_id = "l1";
  plain.menu_item_id = "m1";
  plain.catalog_item_id = "ci1";
  plain.name = "Tea";
  plain.quantity = 2;
  plain.unit_price_minor = 500;
  plain.subtotal_minor = plain.taxable_base_minor = plain.total_minor = 1000;
  plain.currency_code = "RUB";
  wire::Json line_json = plain.ToJSON();
  // On a line, unlike at the top level of the result, an empty modifier list and an unset tax
  // profile drop their keys entirely.
  EXPECT_FALSE(line_json.contains("modifiers"));
  EXPECT_FALSE(line_json.contains("tax_profile_id"));

  // The copy keeps the quantity and money fields of the plain line; only the id, modifiers and tax
  // profile differ, so the two lines cover both the short and the full form.
  LineBreakdown with_mods = plain;
  with_mods.order_line_id = "l2";
  with_mods.modifiers = {{"mg1", "mo1", "Honey", 1, 100, 100}};
  with_mods.tax_profile_id = "tp1";
  CalculationResult r;
  r.currency_code = "RUB";
  r.subtotal_minor = 2100;
  r.discount_total_minor = 100;
  r.grand_total_minor = 2000;
  r.lines = {plain, with_mods};
  // An order-wide discount names no line and here no policy either; both are nullopt, and the
  // checks below expect their keys to be absent.
  r.discounts = {{"d1", std::nullopt, "order", 1, std::nullopt, "fixed", 100, std::nullopt}};
  r.surcharges = {{"s1", "pp1", "service_charge", 2, "percentage", 0, "evening"}};
  // The sample tax is contained in its base: 1100 × 2000 / 12000 = 183.33, rounded to 183. Being
  // inclusive, it adds nothing to the grand total, which stays at 2100 − 100 = 2000.
  r.taxes = {{"l2", "tp1", "tr1", "VAT", "percentage", "inclusive", 2000, 1100, 183, false, 1}};
  r.rounding_policy = std::string(kRoundingPolicy);
  r.pipeline = Pipeline();

  wire::Json json = r.ToJSON();
  EXPECT_FALSE(json["discounts"][0].contains("order_line_id"));
  EXPECT_FALSE(json["discounts"][0].contains("pricing_policy_id"));
  EXPECT_EQ(json["surcharges"][0]["reason"], "evening");
  auto back = CalculationResult::FromJSON(json);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Comparing the re-encoded text covers all written fields at once, so a field that FromJSON
  // loses or alters shows up without a check of its own.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(json));
  EXPECT_EQ(back->lines[1].modifiers[0].total_minor, 100);

  // An unknown key deep inside a list element must make the whole read fail, so a misspelt or
  // newer field is not silently dropped.
  json["taxes"][0]["rate"] = 1;
  auto unknown = CalculationResult::FromJSON(json);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrInvalidOperation));
}

TEST(PricingInputJSONTest, ZeroAmountsAndEmptyMomentAreLeftOut) {
  TaxRule rule;
  rule.id = "tr1";
  rule.tax_profile_id = "tp1";
  rule.name = "VAT";
  rule.kind = std::string(kTaxRuleKindPercentage);
  rule.mode = std::string(kTaxModeExclusive);
  rule.rate_basis_points = 2000;
  rule.priority = 1;
  rule.active = true;
  rule.created_at = rule.updated_at = At("2025-03-01T00:00:00Z");
  // The zero amount_minor and the empty calculation_moment are missing from the expected text, but
  // the false compound flag is still written.
  EXPECT_EQ(wire::Marshal(rule.ToJSON()),
            R"({"id":"tr1","tax_profile_id":"tp1","name":"VAT","kind":"percentage","mode":"exclusive",)"
            R"("rate_basis_points":2000,"compound":false,"priority":1,"active":true,)"
            R"("created_at":"2025-03-01T00:00:00Z","updated_at":"2025-03-01T00:00:00Z"})");

  PricingPolicy policy;
  policy.id = "pp1";
  policy.kind = std::string(kPricingPolicyKindDiscount);
  policy.amount_kind = std::string(kAmountKindFixed);
  policy.application_index = 1;
  wire::Json pj = policy.ToJSON();
  // Both amounts are zero here, so neither key appears, even though amount_kind is "fixed"; the
  // kind does not decide which amount is written.
  EXPECT_FALSE(pj.contains("amount_minor"));
  EXPECT_FALSE(pj.contains("value_basis_points"));
  EXPECT_FALSE(pj.contains("requires_permission"));

  OrderDiscount discount;
  discount.id = "d1";
  discount.order_id = "o1";
  discount.order_line_id = "l1";
  discount.scope = std::string(kDiscountScopeLine);
  discount.application_index = 1;
  discount.amount_kind = std::string(kAmountKindPercentage);
  discount.value_basis_points = 1000;
  discount.created_at = At("2025-03-01T10:00:00Z");
  EXPECT_EQ(wire::Marshal(discount.ToJSON()),
            R"({"id":"d1","order_id":"o1","order_line_id":"l1","scope":"line","application_index":1,)"
            R"("amount_kind":"percentage","value_basis_points":1000,"created_at":"2025-03-01T10:00:00Z"})");
  auto back = OrderDiscount::FromJSON(discount.ToJSON());
  ASSERT_TRUE(back.has_value());
  // An absent key must come back as an unset optional and not as an empty string.
  EXPECT_FALSE(back->pricing_policy_id.has_value());
  EXPECT_EQ(back->order_line_id, "l1");
}

TEST(PricingKindsTest, ExactValues) {
  EXPECT_TRUE(IsValidTaxCalculationMoment("final_order_total"));
  EXPECT_FALSE(IsValidTaxCalculationMoment(""));
  EXPECT_TRUE(IsValidSurchargeKind("pb1_service_fee"));
  EXPECT_FALSE(IsValidSurchargeKind("Manual"));
  EXPECT_TRUE(IsValidTaxMode("inclusive"));
  EXPECT_FALSE(IsValidTaxMode("included"));
  EXPECT_TRUE(IsValidAmountKind("percentage"));
  EXPECT_FALSE(IsValidAmountKind("percent"));
  EXPECT_TRUE(IsValidDiscountScope("line"));
  // The leading space shows that the checks do not trim their input.
  EXPECT_FALSE(IsValidDiscountScope(" order"));
}

}  // namespace
}  // namespace tarvos::pos::domain::pricing
