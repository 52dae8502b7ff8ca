// Modifier groups and options of the catalog, their bindings to catalog
// targets, and the link rows that attach groups to menu items (master data).
// Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::catalog {

// ModifierTargetType: what a modifier group binding attaches to.
inline constexpr std::string_view kModifierTargetTag = "tag";
inline constexpr std::string_view kModifierTargetFolder = "folder";
inline constexpr std::string_view kModifierTargetMenuItem = "menu_item";
inline constexpr std::string_view kModifierTargetCatalogItem = "catalog_item";

// Exact comparison.
bool IsValidModifierTargetType(std::string_view type);

struct ModifierGroup {
  std::string id;
  std::string restaurant_id;
  std::string name;
  // A line of an item bound to the group carries at least one of its options.
  bool required = false;
  // The least number of units chosen from the group.
  int min_count = 0;
  // The most; 0 means no upper limit.
  int max_count = 0;
  bool active = false;

  wire::Json ToJSON() const;
  static ::platform::Result<ModifierGroup> FromJSON(const wire::Json& json);
};

struct ModifierOption {
  std::string id;
  std::string restaurant_id;
  std::string modifier_group_id;
  // A catalog item the option stands for; may be empty.
  std::string linked_catalog_item_id;
  std::string name;
  int64_t price_minor = 0;
  bool active = false;

  wire::Json ToJSON() const;
  static ::platform::Result<ModifierOption> FromJSON(const wire::Json& json);
};

// A group attached to a catalog target.
struct ModifierGroupBinding {
  std::string id;
  std::string restaurant_id;
  std::string modifier_group_id;
  // A ModifierTargetType.
  std::string target_type;
  std::string target_id;
  int sort_order = 0;
  bool active = false;

  wire::Json ToJSON() const;
  static ::platform::Result<ModifierGroupBinding> FromJSON(const wire::Json& json);
};

// The link row of a menu item and a modifier group, the one the menu uses.
// Not the menu's group-with-options record of the same name.
struct MenuItemModifierGroup {
  std::string menu_item_id;
  std::string modifier_group_id;
  // The group's place on the item.
  int sort_order = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<MenuItemModifierGroup> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::catalog
