// The commands of the order routes that open and close orders. Each embeds
// the operator's CommandMeta; its keys sit in the command's own JSON object.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::order {

namespace wire = ::tarvos::pos::domain::wire;

struct CreateOrderCommand {
  shared::CommandMeta meta;
  // Blank: the restaurant of the shift; otherwise it must be that restaurant.
  std::string restaurant_id;
  // Blank: the operator's open shift.
  std::string shift_id;
  // Blank: a direct sale on the default table of the device's sales point.
  std::string table_id;
  // Accepted for older terminals and ignored: the order takes the table's name.
  std::string table_name;
  int64_t guest_count = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<CreateOrderCommand> FromJSON(const wire::Json& j);
};

struct CloseOrderCommand {
  shared::CommandMeta meta;
  std::string order_id;  // the route puts the path's order id here

  wire::Json ToJSON() const;
  static ::platform::Result<CloseOrderCommand> FromJSON(const wire::Json& j);
};

using ::tarvos::pos::domain::wire::DecodeLenient;

}  // namespace tarvos::pos::app::order
