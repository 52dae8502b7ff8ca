/*
 * Converts a restaurant between its struct and its JSON object. ToJSON writes its nine keys
 * whatever the values are, and FromJSON declares the same nine to a reader that refuses others, so
 * the two lists must change together.
 */
#include "tarvos/internal/pos/domain/restaurant/restaurant.h"

namespace tarvos::pos::domain::restaurant {

wire::Json Restaurant::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "name", name);
  wire::Put(j, "timezone", timezone);
  wire::Put(j, "currency", currency);
  // Mode and boundary are written as held; neither the "standard" mode nor the "05:00" boundary is
  // filled in here for an empty value.
  wire::Put(j, "business_day_mode", business_day_mode);
  wire::Put(j, "business_day_boundary_local_time", business_day_boundary_local_time);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Restaurant> Restaurant::FromJSON(const wire::Json& j) {
  Restaurant v;
  wire::Reader r(j, "Restaurant");
  r.Field("id", v.id)
      .Field("name", v.name)
      .Field("timezone", v.timezone)
      .Field("currency", v.currency)
      .Field("business_day_mode", v.business_day_mode)
      .Field("business_day_boundary_local_time", v.business_day_boundary_local_time)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // Check Finish before using the value, since a failed decode is reported only through it.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::restaurant
