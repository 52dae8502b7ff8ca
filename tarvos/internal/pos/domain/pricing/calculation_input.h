// The input records of the order pricing calculator. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/pricing/adjustment.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::pricing {

// One modifier option on a priced line; also part of a line's breakdown.
struct LineModifierInput {
  std::string modifier_group_id;
  std::string modifier_option_id;
  std::string name;
  int64_t quantity = 0;
  int64_t unit_price_minor = 0;
  // The modifier's total on the line, not multiplied by the line's quantity.
  int64_t total_minor = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<LineModifierInput> FromJSON(const wire::Json& json);
};

// One order line to price. Never serialised.
struct OrderLineInput {
  // The order line id.
  std::string id;
  std::string menu_item_id;
  std::string catalog_item_id;
  std::string name;
  int64_t quantity = 0;
  int64_t unit_price = 0;
  std::vector<LineModifierInput> modifiers;
  // Quantity x unit price plus the modifiers' totals.
  int64_t subtotal = 0;
  std::string currency_code;
  std::optional<std::string> tax_profile_id;
};

// The calculator's working entry for one adjustment; it points at the discount
// or the surcharge (per type) owned by the caller, which must outlive it.
// Never serialised.
struct CalculationModifier {
  std::string type;  // a ModifierType
  int application_index = 0;
  const OrderDiscount* discount = nullptr;
  const OrderSurcharge* surcharge = nullptr;
};

}  // namespace tarvos::pos::domain::pricing
