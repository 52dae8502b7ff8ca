/*
 * Converts modifier groups, options, bindings and menu item links to and from JSON, and checks the
 * target type names. Each pair of ToJSON and FromJSON shares one set of keys, and the reader
 * refuses keys it does not know, so both sides must change together. Decoding only moves values:
 * rules between fields, such as min_count against max_count, are not checked here.
 */
#include "tarvos/internal/pos/domain/catalog/modifier.h"

namespace tarvos::pos::domain::catalog {

// FromJSON of a binding does not call this, so a caller that needs a known target type has to
// check it after decoding.
bool IsValidModifierTargetType(std::string_view type) {
  return type == kModifierTargetTag || type == kModifierTargetFolder || type == kModifierTargetMenuItem ||
         type == kModifierTargetCatalogItem;
}

wire::Json ModifierGroup::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "required", required);
  wire::Put(j, "min_count", min_count);
  // Written even when 0, since 0 is a meaningful value here: the group has no upper limit.
  wire::Put(j, "max_count", max_count);
  wire::Put(j, "active", active);
  return j;
}

::platform::Result<ModifierGroup> ModifierGroup::FromJSON(const wire::Json& json) {
  ModifierGroup v;
  wire::Reader r(json, "ModifierGroup");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("required", v.required)
      .Field("min_count", v.min_count)
      .Field("max_count", v.max_count)
      .Field("active", v.active);
  // Errors from the chained Field calls are collected by the reader and come out here, so a partly
  // filled group is never returned.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json ModifierOption::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "modifier_group_id", modifier_group_id);
  // The link is a plain string, with empty standing for no link. Leaving the key out loses
  // nothing, because a missing key leaves the string empty on reading.
  wire::PutOmitEmpty(j, "linked_catalog_item_id", linked_catalog_item_id);
  wire::Put(j, "name", name);
  wire::Put(j, "price_minor", price_minor);
  wire::Put(j, "active", active);
  return j;
}

::platform::Result<ModifierOption> ModifierOption::FromJSON(const wire::Json& json) {
  ModifierOption v;
  wire::Reader r(json, "ModifierOption");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("modifier_group_id", v.modifier_group_id)
      .Field("linked_catalog_item_id", v.linked_catalog_item_id)
      .Field("name", v.name)
      .Field("price_minor", v.price_minor)
      .Field("active", v.active);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// The target is a pair: target_id can only be understood together with target_type. For example
// "folder" with "f1" points to a folder, so the two must be written and changed together.
wire::Json ModifierGroupBinding::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "target_type", target_type);
  wire::Put(j, "target_id", target_id);
  wire::Put(j, "sort_order", sort_order);
  wire::Put(j, "active", active);
  return j;
}

::platform::Result<ModifierGroupBinding> ModifierGroupBinding::FromJSON(const wire::Json& json) {
  ModifierGroupBinding v;
  wire::Reader r(json, "ModifierGroupBinding");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("modifier_group_id", v.modifier_group_id)
      .Field("target_type", v.target_type)
      .Field("target_id", v.target_id)
      .Field("sort_order", v.sort_order)
      .Field("active", v.active);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// A link row has no id, restaurant or active flag of its own; the menu item and the group name it.
// Sort order is written even when 0.
wire::Json MenuItemModifierGroup::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "menu_item_id", menu_item_id);
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "sort_order", sort_order);
  return j;
}

::platform::Result<MenuItemModifierGroup> MenuItemModifierGroup::FromJSON(const wire::Json& json) {
  MenuItemModifierGroup v;
  wire::Reader r(json, "MenuItemModifierGroup");
  r.Field("menu_item_id", v.menu_item_id)
      .Field("modifier_group_id", v.modifier_group_id)
      .Field("sort_order", v.sort_order);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::catalog
