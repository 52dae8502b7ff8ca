/*
 * Turns the command that adds an order line, and the modifier choices inside it, into JSON and
 * back. The line command shares one flat object with its meta keys, while each choice is an object
 * of its own in an array. Both readers defer their verdict to Finish.
 */
#include "tarvos/internal/pos/app/order/line_commands.h"

namespace tarvos::pos::app::order {

wire::Json SelectedModifierCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "modifier_option_id", modifier_option_id);
  // Written even when 0; a quantity below 1 is refused later, when the selection is priced.
  wire::Put(j, "quantity", quantity);
  return j;
}

::platform::Result<SelectedModifierCommand> SelectedModifierCommand::FromJSON(const wire::Json& j) {
  SelectedModifierCommand command;
  wire::Reader reader(j, "SelectedModifierCommand");
  reader.Field("modifier_group_id", command.modifier_group_id)
      .Field("modifier_option_id", command.modifier_option_id)
      .Field("quantity", command.quantity);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json AddOrderLineCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "menu_item_id", menu_item_id);
  wire::Put(j, "quantity", quantity);
  wire::PutOmitEmpty(j, "selected_modifiers", selected_modifiers);
  return j;
}

::platform::Result<AddOrderLineCommand> AddOrderLineCommand::FromJSON(const wire::Json& j) {
  AddOrderLineCommand command;
  wire::Reader reader(j, "AddOrderLineCommand");
  command.meta.ReadFields(reader);
  // The entries of selected_modifiers are decoded as strictly as the command: an unknown key
  // inside one refuses the whole body.
  reader.Field("order_id", command.order_id)
      .Field("menu_item_id", command.menu_item_id)
      .Field("quantity", command.quantity)
      .Field("selected_modifiers", command.selected_modifiers);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::order
