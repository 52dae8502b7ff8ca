/*
 * Converts the open and close order commands to and from JSON, with the operator's metadata
 * written into and read from the same flat object as each command's own fields.
 */
#include "tarvos/internal/pos/app/order/commands.h"

namespace tarvos::pos::app::order {

wire::Json CreateOrderCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "table_id", table_id);
  wire::Put(j, "table_name", table_name);
  wire::Put(j, "guest_count", guest_count);
  return j;
}

::platform::Result<CreateOrderCommand> CreateOrderCommand::FromJSON(const wire::Json& j) {
  CreateOrderCommand command;
  wire::Reader reader(j, "CreateOrderCommand");
  command.meta.ReadFields(reader);
  // These keys must match those in ToJSON, or a command would not survive a round trip.
  reader.Field("restaurant_id", command.restaurant_id)
      .Field("shift_id", command.shift_id)
      .Field("table_id", command.table_id)
      .Field("table_name", command.table_name)
      .Field("guest_count", command.guest_count);
  // Finish is checked before the command is handed out, so a reading error reaches the caller
  // instead of a partly filled command.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json CloseOrderCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  return j;
}

::platform::Result<CloseOrderCommand> CloseOrderCommand::FromJSON(const wire::Json& j) {
  CloseOrderCommand command;
  wire::Reader reader(j, "CloseOrderCommand");
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::order
