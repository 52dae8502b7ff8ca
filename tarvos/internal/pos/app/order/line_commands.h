// The commands of the order routes that add lines, with the modifier
// selection a terminal sends for a line. Each command embeds the operator's
// CommandMeta; its keys sit in the command's own JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::order {

namespace wire = ::tarvos::pos::domain::wire;

// One chosen option of a modifier group; quantity 1 or more.
struct SelectedModifierCommand {
  std::string modifier_group_id;
  std::string modifier_option_id;
  int64_t quantity = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<SelectedModifierCommand> FromJSON(const wire::Json& j);
};

struct AddOrderLineCommand {
  shared::CommandMeta meta;
  std::string order_id;  // the route puts the path's order id here
  std::string menu_item_id;
  // Portions, 1 or more.
  int64_t quantity = 0;
  // Left out of the JSON form when empty.
  std::vector<SelectedModifierCommand> selected_modifiers;

  wire::Json ToJSON() const;
  static ::platform::Result<AddOrderLineCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::order
