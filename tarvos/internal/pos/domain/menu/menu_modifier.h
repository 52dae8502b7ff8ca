// The modifier groups of a menu item as a terminal sees them: each active
// group linked to the item, with its active options. Read models. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::menu {

struct MenuItemModifierOption {
  std::string id;
  std::string restaurant_id;
  std::string modifier_group_id;
  std::string name;
  int64_t price_minor = 0;
  bool active = false;

  wire::Json ToJSON() const;
  static ::platform::Result<MenuItemModifierOption> FromJSON(const wire::Json& json);
};

// A modifier group as offered on one menu item (not the catalog's link row).
struct MenuItemModifierGroup {
  std::string id;
  std::string restaurant_id;
  std::string name;
  bool required = false;
  int min_count = 0;
  // 0 means no upper limit.
  int max_count = 0;
  bool active = false;
  std::vector<MenuItemModifierOption> options;

  wire::Json ToJSON() const;
  static ::platform::Result<MenuItemModifierGroup> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::menu
