/*
 * Turns the commands that change an existing order line into JSON and back. Writing starts from an
 * empty object, lets meta put its keys there and then adds the command's own, so the result is
 * flat. Reading hands one Reader to meta and to the command's fields, and the outcome is known
 * only at Finish. A key must be spelled the same in both directions, or a written command no
 * longer reads back.
 */
#include "tarvos/internal/pos/app/order/line_change_commands.h"

namespace tarvos::pos::app::order {

wire::Json ChangeOrderLineQuantityCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "line_id", line_id);
  // Written even when it is 0. The rule of 1 or more is not applied in either direction here.
  wire::Put(j, "quantity", quantity);
  return j;
}

::platform::Result<ChangeOrderLineQuantityCommand> ChangeOrderLineQuantityCommand::FromJSON(const wire::Json& j) {
  ChangeOrderLineQuantityCommand command;
  wire::Reader reader(j, "ChangeOrderLineQuantityCommand");
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id).Field("line_id", command.line_id).Field("quantity", command.quantity);
  // Field calls chain without a check, so this is where a bad field surfaces; the half-filled
  // command is then dropped.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json UpdateOrderLineModifiersCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "line_id", line_id);
  // An empty selection leaves the key out. Reading a body without the key keeps the vector empty,
  // so the meaning, remove every modifier, survives the round trip.
  wire::PutOmitEmpty(j, "selected_modifiers", selected_modifiers);
  return j;
}

::platform::Result<UpdateOrderLineModifiersCommand> UpdateOrderLineModifiersCommand::FromJSON(const wire::Json& j) {
  UpdateOrderLineModifiersCommand command;
  wire::Reader reader(j, "UpdateOrderLineModifiersCommand");
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id)
      .Field("line_id", command.line_id)
      .Field("selected_modifiers", command.selected_modifiers);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json UpdateOrderLineDetailsCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "line_id", line_id);
  // An empty course or comment is left out and reads back as empty, which is the value that clears
  // it.
  wire::PutOmitEmpty(j, "course", course);
  wire::PutOmitEmpty(j, "comment", comment);
  return j;
}

::platform::Result<UpdateOrderLineDetailsCommand> UpdateOrderLineDetailsCommand::FromJSON(const wire::Json& j) {
  UpdateOrderLineDetailsCommand command;
  wire::Reader reader(j, "UpdateOrderLineDetailsCommand");
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id)
      .Field("line_id", command.line_id)
      .Field("course", command.course)
      .Field("comment", command.comment);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json VoidOrderLineCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "line_id", line_id);
  // Left out when empty, so a void without a reason carries just the ids and the meta keys.
  wire::PutOmitEmpty(j, "reason", reason);
  return j;
}

::platform::Result<VoidOrderLineCommand> VoidOrderLineCommand::FromJSON(const wire::Json& j) {
  VoidOrderLineCommand command;
  wire::Reader reader(j, "VoidOrderLineCommand");
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id).Field("line_id", command.line_id).Field("reason", command.reason);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::order
