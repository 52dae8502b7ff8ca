// The commands of the routes that change an existing order line: its
// quantity, its modifiers, its course and comment, or voiding it. Each embeds
// the operator's CommandMeta; the routes put the path's order and line ids
// into order_id and line_id after decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/order/line_commands.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::order {

namespace wire = ::tarvos::pos::domain::wire;

// One chosen modifier option as the terminal sends it.
// The same entry as when the line was added.
using LineModifierSelection = SelectedModifierCommand;

struct ChangeOrderLineQuantityCommand {
  shared::CommandMeta meta;
  std::string order_id;
  std::string line_id;
  int64_t quantity = 0;  // 1 or more

  wire::Json ToJSON() const;
  static ::platform::Result<ChangeOrderLineQuantityCommand> FromJSON(const wire::Json& j);
};

// Replaces every modifier of the line; an empty selection removes them all.
struct UpdateOrderLineModifiersCommand {
  shared::CommandMeta meta;
  std::string order_id;
  std::string line_id;
  std::vector<LineModifierSelection> selected_modifiers;

  wire::Json ToJSON() const;
  static ::platform::Result<UpdateOrderLineModifiersCommand> FromJSON(const wire::Json& j);
};

// A blank course or comment clears it on the line and its kitchen ticket.
struct UpdateOrderLineDetailsCommand {
  shared::CommandMeta meta;
  std::string order_id;
  std::string line_id;
  std::string course;
  std::string comment;

  wire::Json ToJSON() const;
  static ::platform::Result<UpdateOrderLineDetailsCommand> FromJSON(const wire::Json& j);
};

// Its body is optional: the route decodes it with DecodeLenient.
struct VoidOrderLineCommand {
  shared::CommandMeta meta;
  std::string order_id;
  std::string line_id;
  // Required when the order was reopened from a reversed one.
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<VoidOrderLineCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::order
