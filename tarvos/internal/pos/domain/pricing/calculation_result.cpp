/*
 * Converts a priced order and its parts to JSON and back. CalculationResult is the root: its lists
 * hold the line, discount, surcharge and tax entries, so writing or reading it relies on the
 * matching functions of those types. Nothing is recalculated in either direction, and totals that
 * disagree with their entries pass through unchanged. The key names form the stored format, so a
 * renamed key has to change in both functions of its type and no longer fits results already
 * stored.
 */
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"

namespace tarvos::pos::domain::pricing {

namespace {

// An empty list is written as null, not [], so results compare with the ones
// already stored and sent.
template <class T>
void PutListOrNull(wire::Json& object, std::string_view key, const std::vector<T>& list) {
  if (list.empty()) {
    // The key is still present in the object, so a reader can tell an empty list from a field that
    // was never written.
    object[std::string(key)] = nullptr;
  } else {
    wire::Put(object, key, list);
  }
}

}  // namespace

// Amounts are written in the order in which they build on each other: subtotal, discounts,
// surcharges, taxable base, taxes, total. With 1000 - 100 + 50 the taxable base is 950, and an
// exclusive tax of 95 gives a total of 1045.
wire::Json LineBreakdown::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "menu_item_id", menu_item_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "name", name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_price_minor", unit_price_minor);
  // Goes through PutOmitEmpty and not PutListOrNull, so the null rule for empty lists does not
  // cover a line's modifiers.
  wire::PutOmitEmpty(j, "modifiers", modifiers);
  wire::Put(j, "subtotal_minor", subtotal_minor);
  wire::Put(j, "discount_total_minor", discount_total_minor);
  wire::Put(j, "surcharge_total_minor", surcharge_total_minor);
  wire::Put(j, "taxable_base_minor", taxable_base_minor);
  // Can be larger than tax_added_minor: an inclusive tax counts here but is already contained in
  // the price, so it is not added to total_minor.
  wire::Put(j, "tax_total_minor", tax_total_minor);
  wire::Put(j, "tax_added_minor", tax_added_minor);
  wire::Put(j, "total_minor", total_minor);
  wire::Put(j, "currency_code", currency_code);
  wire::PutOptional(j, "tax_profile_id", tax_profile_id);
  return j;
}

::platform::Result<LineBreakdown> LineBreakdown::FromJSON(const wire::Json& json) {
  // The totals are independent fields, and one read wrongly is not corrected from the others.
  LineBreakdown v;
  wire::Reader r(json, "LineBreakdown");
  r.Field("order_line_id", v.order_line_id)
      .Field("menu_item_id", v.menu_item_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("name", v.name)
      .Field("quantity", v.quantity)
      .Field("unit_price_minor", v.unit_price_minor)
      .Field("modifiers", v.modifiers)
      .Field("subtotal_minor", v.subtotal_minor)
      .Field("discount_total_minor", v.discount_total_minor)
      .Field("surcharge_total_minor", v.surcharge_total_minor)
      .Field("taxable_base_minor", v.taxable_base_minor)
      .Field("tax_total_minor", v.tax_total_minor)
      .Field("tax_added_minor", v.tax_added_minor)
      .Field("total_minor", v.total_minor)
      .Field("currency_code", v.currency_code)
      .Field("tax_profile_id", v.tax_profile_id);
  // Without this check a broken line entry would be returned half filled, with zeros for the
  // amounts not read.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Records what a discount did, while OrderDiscount holds what was asked for: a 10 % discount on
// 1000 is stored here with an amount of 100.
wire::Json DiscountBreakdown::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "discount_id", discount_id);
  wire::PutOptional(j, "pricing_policy_id", pricing_policy_id);
  wire::Put(j, "scope", scope);
  wire::Put(j, "application_index", application_index);
  // The calculator sets this for line scope alone; an order discount leaves it unset even if its
  // OrderDiscount carried a line id.
  wire::PutOptional(j, "order_line_id", order_line_id);
  wire::Put(j, "amount_kind", amount_kind);
  // Uses plain Put, unlike the amount in OrderDiscount, because 0 is a real outcome here, such as
  // a percentage of a target that is already 0.
  wire::Put(j, "amount_minor", amount_minor);
  wire::PutOptional(j, "reason", reason);
  return j;
}

::platform::Result<DiscountBreakdown> DiscountBreakdown::FromJSON(const wire::Json& json) {
  // The basis points of the original discount are not part of this record, so they can't be
  // recovered from it.
  DiscountBreakdown v;
  wire::Reader r(json, "DiscountBreakdown");
  r.Field("discount_id", v.discount_id)
      .Field("pricing_policy_id", v.pricing_policy_id)
      .Field("scope", v.scope)
      .Field("application_index", v.application_index)
      .Field("order_line_id", v.order_line_id)
      .Field("amount_kind", v.amount_kind)
      .Field("amount_minor", v.amount_minor)
      .Field("reason", v.reason);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// No line is named, as the spread over the lines is visible only in each line's
// surcharge_total_minor.
wire::Json SurchargeBreakdown::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "surcharge_id", surcharge_id);
  wire::PutOptional(j, "pricing_policy_id", pricing_policy_id);
  wire::Put(j, "kind", kind);
  wire::Put(j, "application_index", application_index);
  wire::Put(j, "amount_kind", amount_kind);
  wire::Put(j, "amount_minor", amount_minor);
  wire::PutOptional(j, "reason", reason);
  return j;
}

::platform::Result<SurchargeBreakdown> SurchargeBreakdown::FromJSON(const wire::Json& json) {
  // Reads the amount as the final sum added, even when amount_kind says percentage.
  SurchargeBreakdown v;
  wire::Reader r(json, "SurchargeBreakdown");
  r.Field("surcharge_id", v.surcharge_id)
      .Field("pricing_policy_id", v.pricing_policy_id)
      .Field("kind", v.kind)
      .Field("application_index", v.application_index)
      .Field("amount_kind", v.amount_kind)
      .Field("amount_minor", v.amount_minor)
      .Field("reason", v.reason);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// One entry stands for one rule on one line, so a rule that taxes three lines appears three times,
// told apart by order_line_id.
wire::Json TaxComponentBreakdown::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "tax_profile_id", tax_profile_id);
  wire::Put(j, "tax_rule_id", tax_rule_id);
  wire::Put(j, "name", name);
  wire::Put(j, "kind", kind);
  wire::Put(j, "mode", mode);
  wire::PutOmitEmpty(j, "rate_basis_points", rate_basis_points);
  // For a compound rule this is more than the line's own base: 1000 plus 100 of earlier exclusive
  // tax is written as 1100.
  wire::Put(j, "taxable_base_minor", taxable_base_minor);
  wire::Put(j, "tax_amount_minor", tax_amount_minor);
  wire::Put(j, "compound", compound);
  wire::Put(j, "priority", priority);
  return j;
}

::platform::Result<TaxComponentBreakdown> TaxComponentBreakdown::FromJSON(const wire::Json& json) {
  // Mode has to survive the round trip, since it decides whether the tax was added to the price or
  // contained in it.
  TaxComponentBreakdown v;
  wire::Reader r(json, "TaxComponentBreakdown");
  r.Field("order_line_id", v.order_line_id)
      .Field("tax_profile_id", v.tax_profile_id)
      .Field("tax_rule_id", v.tax_rule_id)
      .Field("name", v.name)
      .Field("kind", v.kind)
      .Field("mode", v.mode)
      .Field("rate_basis_points", v.rate_basis_points)
      .Field("taxable_base_minor", v.taxable_base_minor)
      .Field("tax_amount_minor", v.tax_amount_minor)
      .Field("compound", v.compound)
      .Field("priority", v.priority);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// The order totals sit beside the lists so that a consumer need not add up entries.
wire::Json CalculationResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "currency_code", currency_code);
  wire::Put(j, "subtotal_minor", subtotal_minor);
  wire::Put(j, "discount_total_minor", discount_total_minor);
  wire::Put(j, "surcharge_total_minor", surcharge_total_minor);
  wire::Put(j, "tax_total_minor", tax_total_minor);
  wire::Put(j, "tax_added_total_minor", tax_added_total_minor);
  wire::Put(j, "grand_total_minor", grand_total_minor);
  // In an order without adjustments or taxes, discounts, surcharges and taxes are null; an order
  // without lines has null here too.
  PutListOrNull(j, "lines", lines);
  PutListOrNull(j, "discounts", discounts);
  PutListOrNull(j, "surcharges", surcharges);
  PutListOrNull(j, "taxes", taxes);
  wire::Put(j, "rounding_policy", rounding_policy);
  // Calculate fills this before any other work, so its results carry the steps even for an empty
  // order.
  PutListOrNull(j, "pipeline", pipeline);
  return j;
}

::platform::Result<CalculationResult> CalculationResult::FromJSON(const wire::Json& json) {
  // Data written by ToJSON holds null for each empty list, so null is an ordinary input for the
  // list fields below.
  CalculationResult v;
  wire::Reader r(json, "CalculationResult");
  r.Field("currency_code", v.currency_code)
      .Field("subtotal_minor", v.subtotal_minor)
      .Field("discount_total_minor", v.discount_total_minor)
      .Field("surcharge_total_minor", v.surcharge_total_minor)
      .Field("tax_total_minor", v.tax_total_minor)
      .Field("tax_added_total_minor", v.tax_added_total_minor)
      .Field("grand_total_minor", v.grand_total_minor)
      .Field("lines", v.lines)
      .Field("discounts", v.discounts)
      .Field("surcharges", v.surcharges)
      .Field("taxes", v.taxes)
      .Field("rounding_policy", v.rounding_policy)
      .Field("pipeline", v.pipeline);
  // One check covers the nested entries too, as they are read through the list fields above.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::pricing
