/*
 * Converts a table to JSON and back, with the same keys on both sides. FromJSON checks the form of
 * the object only; the range of seats is not tested here.
 */
#include "tarvos/internal/pos/domain/floor/table.h"

namespace tarvos::pos::domain::floor {

wire::Json Table::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  // The one key that can be missing: a table outside any hall has no hall_id, while section_id is
  // written even when empty.
  wire::PutOmitEmpty(j, "hall_id", hall_id);
  wire::Put(j, "section_id", section_id);
  wire::Put(j, "name", name);
  wire::Put(j, "seats", seats);
  wire::Put(j, "is_default", is_default);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Table> Table::FromJSON(const wire::Json& j) {
  Table v;
  wire::Reader r(j, "Table");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("hall_id", v.hall_id)
      .Field("section_id", v.section_id)
      .Field("name", v.name)
      .Field("seats", v.seats)
      .Field("is_default", v.is_default)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // An unknown key ends up here as an error.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::floor
