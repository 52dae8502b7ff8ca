// The priced order: the calculator's result, handed from pricing to the
// precheck service and stored as the precheck's breakdown. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/pricing/calculation_input.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::pricing {

struct LineBreakdown {
  std::string order_line_id;
  std::string menu_item_id;
  std::string catalog_item_id;
  std::string name;
  int64_t quantity = 0;
  int64_t unit_price_minor = 0;
  std::vector<LineModifierInput> modifiers;
  int64_t subtotal_minor = 0;
  int64_t discount_total_minor = 0;
  int64_t surcharge_total_minor = 0;
  // The line's amount after all discounts and surcharges.
  int64_t taxable_base_minor = 0;
  int64_t tax_total_minor = 0;
  // The line's exclusive taxes.
  int64_t tax_added_minor = 0;
  int64_t total_minor = 0;
  std::string currency_code;
  std::optional<std::string> tax_profile_id;

  wire::Json ToJSON() const;
  static ::platform::Result<LineBreakdown> FromJSON(const wire::Json& json);
};

struct DiscountBreakdown {
  std::string discount_id;
  std::optional<std::string> pricing_policy_id;
  std::string scope;
  int application_index = 0;
  // Only for line discounts.
  std::optional<std::string> order_line_id;
  std::string amount_kind;
  // The amount actually taken off.
  int64_t amount_minor = 0;
  std::optional<std::string> reason;

  wire::Json ToJSON() const;
  static ::platform::Result<DiscountBreakdown> FromJSON(const wire::Json& json);
};

struct SurchargeBreakdown {
  std::string surcharge_id;
  std::optional<std::string> pricing_policy_id;
  std::string kind;
  int application_index = 0;
  std::string amount_kind;
  // The amount actually added.
  int64_t amount_minor = 0;
  std::optional<std::string> reason;

  wire::Json ToJSON() const;
  static ::platform::Result<SurchargeBreakdown> FromJSON(const wire::Json& json);
};

// One tax rule applied to one line.
struct TaxComponentBreakdown {
  std::string order_line_id;
  std::string tax_profile_id;
  std::string tax_rule_id;
  std::string name;
  std::string kind;
  std::string mode;
  int64_t rate_basis_points = 0;
  // The base actually taxed, compound part included.
  int64_t taxable_base_minor = 0;
  int64_t tax_amount_minor = 0;
  bool compound = false;
  int priority = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<TaxComponentBreakdown> FromJSON(const wire::Json& json);
};

// Lists without entries are written as null.
struct CalculationResult {
  std::string currency_code;
  int64_t subtotal_minor = 0;
  int64_t discount_total_minor = 0;
  int64_t surcharge_total_minor = 0;
  // All taxes, inclusive and exclusive.
  int64_t tax_total_minor = 0;
  // The exclusive taxes, added on top of prices.
  int64_t tax_added_total_minor = 0;
  int64_t grand_total_minor = 0;
  std::vector<LineBreakdown> lines;
  std::vector<DiscountBreakdown> discounts;
  std::vector<SurchargeBreakdown> surcharges;
  std::vector<TaxComponentBreakdown> taxes;
  // Always kRoundingPolicy.
  std::string rounding_policy;
  // The calculation steps in order (the kPipeline texts).
  std::vector<std::string> pipeline;

  wire::Json ToJSON() const;
  static ::platform::Result<CalculationResult> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::pricing
