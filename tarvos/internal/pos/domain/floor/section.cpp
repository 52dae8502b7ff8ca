/*
 * Holds the section's rules and its JSON conversion. The rules stand apart from the conversion:
 * FromJSON takes mode as plain text, so a caller that needs one of the known modes has to ask
 * IsValidRestaurantSectionMode itself.
 */
#include "tarvos/internal/pos/domain/floor/section.h"

#include <algorithm>

namespace tarvos::pos::domain::floor {

// No trimming or case folding, so "Entrance" and the empty text are both refused.
bool IsValidRestaurantSectionMode(std::string_view mode) {
  return mode == kSectionModeHallSection || mode == kSectionModeKitchenWorkshop || mode == kSectionModeEntrance;
}

bool RestaurantSection::AccessTagIn(const std::vector<std::string>& item_tag_ids) const {
  // Without this return, an empty access tag would match an item that carries an empty tag id.
  if (access_tag_id.empty()) return false;
  // A linear search by exact text; an empty tag list gives false.
  return std::find(item_tag_ids.begin(), item_tag_ids.end(), access_tag_id) != item_tag_ids.end();
}

wire::Json RestaurantSection::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "mode", mode);
  // These three references depend on the mode, so an empty one is left out instead of being
  // written as an empty text.
  wire::PutOmitEmpty(j, "hall_id", hall_id);
  wire::PutOmitEmpty(j, "warehouse_id", warehouse_id);
  wire::PutOmitEmpty(j, "access_tag_id", access_tag_id);
  wire::Put(j, "is_default", is_default);
  wire::Put(j, "is_active", is_active);
  wire::Put(j, "cloud_version", cloud_version);
  wire::PutOptional(j, "synced_at", synced_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<RestaurantSection> RestaurantSection::FromJSON(const wire::Json& j) {
  RestaurantSection v;
  wire::Reader r(j, "RestaurantSection");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("mode", v.mode)
      .Field("hall_id", v.hall_id)
      .Field("warehouse_id", v.warehouse_id)
      .Field("access_tag_id", v.access_tag_id)
      .Field("is_default", v.is_default)
      .Field("is_active", v.is_active)
      .Field("cloud_version", v.cloud_version)
      .Field("synced_at", v.synced_at)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // Checked once after all fields, so a section is returned whole or not at all.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}


}  // namespace tarvos::pos::domain::floor
