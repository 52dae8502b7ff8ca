/*
 * Writes and reads the modifier groups of a menu item and their options as JSON. A group holds its
 * options as a nested list, and a menu item holds groups the same way, so a reading error in an
 * option fails the group and then the item.
 */
#include "tarvos/internal/pos/domain/menu/menu_modifier.h"

namespace tarvos::pos::domain::menu {

// No key is ever left out here: a free option still carries a price_minor of 0, and an inactive
// one its active flag.
wire::Json MenuItemModifierOption::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "name", name);
  wire::Put(j, "price_minor", price_minor);
  wire::Put(j, "active", active);
  return j;
}

::platform::Result<MenuItemModifierOption> MenuItemModifierOption::FromJSON(const wire::Json& json) {
  MenuItemModifierOption v;
  wire::Reader r(json, "MenuItemModifierOption");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("modifier_group_id", v.modifier_group_id)
      .Field("name", v.name)
      .Field("price_minor", v.price_minor)
      .Field("active", v.active);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json MenuItemModifierGroup::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "required", required);
  wire::Put(j, "min_count", min_count);
  wire::Put(j, "max_count", max_count);
  wire::Put(j, "active", active);
  // The one member that may be missing. A group without options has no key rather than an empty
  // list, and reads back with an empty vector.
  wire::PutOmitEmpty(j, "options", options);
  return j;
}

::platform::Result<MenuItemModifierGroup> MenuItemModifierGroup::FromJSON(const wire::Json& json) {
  MenuItemModifierGroup v;
  wire::Reader r(json, "MenuItemModifierGroup");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("required", v.required)
      .Field("min_count", v.min_count)
      .Field("max_count", v.max_count)
      .Field("active", v.active)
      .Field("options", v.options);
  // Covers the options too, as they are read by the Field call for the list above.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::menu
