/*
 * Converts a hall to JSON and back. ToJSON writes every key even when its value is empty, and
 * FromJSON returns a hall only if Finish accepts the object. Both key lists must stay equal,
 * because an unknown key is refused.
 */
#include "tarvos/internal/pos/domain/floor/hall.h"

namespace tarvos::pos::domain::floor {

wire::Json Hall::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Hall> Hall::FromJSON(const wire::Json& j) {
  Hall v;
  wire::Reader r(j, "Hall");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::floor
