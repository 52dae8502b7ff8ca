// Menu items: one sellable item as read for a terminal, pricing a catalog
// item. The fields marked "filled when read" are not stored with the item; the
// store computes them from the catalog item, the stop list and the modifier
// links. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/menu/menu_modifier.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::menu {

using TimePoint = ::platform::clock::TimePoint;

// Runtime status of a menu item. Master data turns any other value into
// "available", and the store reads a missing one so.
inline constexpr std::string_view kRuntimeStatusAvailable = "available";
inline constexpr std::string_view kRuntimeStatusHidden = "hidden";
inline constexpr std::string_view kRuntimeStatusUnavailable = "unavailable";

struct MenuItem {
  std::string id;
  // The catalog item sold.
  std::string catalog_item_id;
  std::string category_id;
  std::string tag_id;
  // The catalog item's type; filled when read.
  std::string item_type;
  std::string name;
  int64_t price = 0;
  // ISO 4217 alphabetic code, upper case.
  std::string currency;
  std::optional<std::string> tax_profile_id;
  // The catalog item's flag; filled when read.
  bool single_unit_per_line = false;
  std::string runtime_status;
  // Filled when read.
  std::vector<MenuItemModifierGroup> modifier_groups;
  // Stop-list state of the catalog item, filled when read: an active entry
  // exists; it blocks the sale (no quantity, or 0 or less); its remaining quantity.
  bool stop_list_active = false;
  bool stop_list_blocked = false;
  std::optional<double> stop_list_available_quantity;
  bool active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<MenuItem> FromJSON(const wire::Json& json);

  // Sets the three stop-list fields from the catalog item's stop-list entry:
  // none unless the entry is active; then a missing quantity, or one of 0 or
  // less, blocks the sale, and a present quantity is carried over.
  void ApplyStopListEntry(bool entry_active, std::optional<double> available_quantity);
};

}  // namespace tarvos::pos::domain::menu
