/*
 * Converts one restaurant's table settings to and from a JSON object with three keys, all written
 * even when they hold 0 or false.
 */
#include "tarvos/internal/pos/domain/sync/pos_behavior_settings.h"

namespace tarvos::pos::domain::sync {

wire::Json POSBehaviorSettings::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "max_open_orders", max_open_orders);
  wire::Put(j, "allow_multiple_orders_per_table", allow_multiple_orders_per_table);
  return j;
}

::platform::Result<POSBehaviorSettings> POSBehaviorSettings::FromJSON(const wire::Json& j) {
  POSBehaviorSettings s;
  wire::Reader r(j, "POSBehaviorSettings");
  // Values are taken as they come, with no range check here: a max_open_orders of 9 decodes, so
  // the limit must be applied elsewhere.
  r.Field("restaurant_id", s.restaurant_id)
      .Field("max_open_orders", s.max_open_orders)
      .Field("allow_multiple_orders_per_table", s.allow_multiple_orders_per_table);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::sync
