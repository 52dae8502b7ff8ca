/*
 * Writes and reads a menu item as JSON and derives its stop-list state. ApplyStopListEntry sets
 * the three stop-list fields together; ToJSON then writes them as they are, and FromJSON takes
 * them from the JSON without deriving them again.
 */
#include "tarvos/internal/pos/domain/menu/menu_item.h"

namespace tarvos::pos::domain::menu {

void MenuItem::ApplyStopListEntry(bool entry_active, std::optional<double> available_quantity) {
  // The fields are reset before the early return, so an item that was blocked earlier comes out
  // clean when its entry is inactive.
  stop_list_active = entry_active;
  stop_list_blocked = false;
  stop_list_available_quantity.reset();
  if (!entry_active) return;
  stop_list_available_quantity = available_quantity;
  // The missing quantity is tested first, which keeps the dereference valid. 2.5 left does not
  // block; 0 blocks, and the 0 is still kept as the quantity.
  stop_list_blocked = !available_quantity || *available_quantity <= 0;
}

wire::Json MenuItem::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::PutOmitEmpty(j, "category_id", category_id);
  wire::PutOmitEmpty(j, "tag_id", tag_id);
  wire::PutOmitEmpty(j, "item_type", item_type);
  wire::Put(j, "name", name);
  wire::Put(j, "price", price);
  wire::Put(j, "currency", currency);
  wire::PutOptional(j, "tax_profile_id", tax_profile_id);
  // A false flag is left out, and the reader's default of false restores it.
  wire::PutOmitEmpty(j, "single_unit_per_line", single_unit_per_line);
  wire::PutOmitEmpty(j, "runtime_status", runtime_status);
  wire::PutOmitEmpty(j, "modifier_groups", modifier_groups);
  wire::PutOmitEmpty(j, "stop_list_active", stop_list_active);
  wire::PutOmitEmpty(j, "stop_list_blocked", stop_list_blocked);
  // Depends on presence, not value, so a remaining quantity of 0 is still written.
  wire::PutOptional(j, "stop_list_available_quantity", stop_list_available_quantity);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<MenuItem> MenuItem::FromJSON(const wire::Json& json) {
  MenuItem v;
  wire::Reader r(json, "MenuItem");
  r.Field("id", v.id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("category_id", v.category_id)
      .Field("tag_id", v.tag_id)
      .Field("item_type", v.item_type)
      .Field("name", v.name)
      .Field("price", v.price)
      .Field("currency", v.currency)
      .Field("tax_profile_id", v.tax_profile_id)
      .Field("single_unit_per_line", v.single_unit_per_line)
      .Field("runtime_status", v.runtime_status)
      .Field("modifier_groups", v.modifier_groups)
      .Field("stop_list_active", v.stop_list_active)
      .Field("stop_list_blocked", v.stop_list_blocked)
      .Field("stop_list_available_quantity", v.stop_list_available_quantity)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // An unknown key inside a nested modifier group or option also surfaces here and fails the whole
  // item.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::menu
