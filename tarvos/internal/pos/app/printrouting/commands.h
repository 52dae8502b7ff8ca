// The print-route commands as the routing screen sends them: create with
// defaults for the optional fields, update where an absent field keeps the
// stored value.
#pragma once

#include <optional>
#include <string>

#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::printrouting {

namespace wire = ::tarvos::pos::domain::wire;

struct PrintRouteCommand {
  shared::CommandMeta meta;
  std::string scope_type;               // "section", "sales_point" or "restaurant", exactly
  std::optional<std::string> scope_id;  // ignored for "restaurant"
  std::string printer_id;
  std::optional<bool> is_required;  // true when absent
  std::optional<int> sort_order;    // 0 when absent

  wire::Json ToJSON() const;
  static ::platform::Result<PrintRouteCommand> FromJSON(const wire::Json& j);
};

// A present field replaces the stored one; null counts as absent.
struct UpdatePrintRouteCommand {
  shared::CommandMeta meta;
  std::optional<std::string> scope_type;
  std::optional<std::string> scope_id;  // blank clears it
  std::optional<std::string> printer_id;
  std::optional<bool> is_required;
  std::optional<int> sort_order;
  std::optional<bool> is_active;

  wire::Json ToJSON() const;
  static ::platform::Result<UpdatePrintRouteCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::printrouting
