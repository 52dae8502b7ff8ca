/*
 * Converts one modifier of an order line to JSON and back, both as calculator input and as part of
 * a LineBreakdown, which carries a list of them.
 */
#include "tarvos/internal/pos/domain/pricing/calculation_input.h"

namespace tarvos::pos::domain::pricing {

wire::Json LineModifierInput::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "modifier_option_id", modifier_option_id);
  wire::Put(j, "name", name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_price_minor", unit_price_minor);
  // Written as stored, not computed here. ValidateLine requires it to equal quantity x unit price,
  // for example 2 x 50 = 100.
  wire::Put(j, "total_minor", total_minor);
  return j;
}

::platform::Result<LineModifierInput> LineModifierInput::FromJSON(const wire::Json& json) {
  LineModifierInput v;
  wire::Reader r(json, "LineModifierInput");
  r.Field("modifier_group_id", v.modifier_group_id)
      .Field("modifier_option_id", v.modifier_option_id)
      .Field("name", v.name)
      .Field("quantity", v.quantity)
      .Field("unit_price_minor", v.unit_price_minor)
      .Field("total_minor", v.total_minor);
  // The one point where a failed field read is noticed.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::pricing
