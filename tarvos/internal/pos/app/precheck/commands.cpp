/*
 * Converts the three precheck commands to and from flat JSON objects, with the metadata keys
 * beside the command's own. Writing and reading mirror each other, so a new wire field has to be
 * added on both sides. A reader is told each key it may meet, and its outcome is checked once, at
 * Finish.
 */
#include "tarvos/internal/pos/app/precheck/commands.h"

namespace tarvos::pos::app::precheck {

wire::Json IssuePrecheckCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  return j;
}

::platform::Result<IssuePrecheckCommand> IssuePrecheckCommand::FromJSON(const wire::Json& j) {
  IssuePrecheckCommand command;
  wire::Reader reader(j, "IssuePrecheckCommand");
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id);
  // Must come after the last Field call: a key that was not declared by then makes the whole body
  // fail, and the half-filled command is dropped.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

// Leaves out peer_address, as the reader below does, so a body that carries that key is refused.
wire::Json CancelPrecheckCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "precheck_id", precheck_id);
  wire::PutOmitEmpty(j, "manager_employee_id", manager_employee_id);
  wire::Put(j, "manager_pin", manager_pin);
  wire::Put(j, "cancellation_reason", cancellation_reason);
  return j;
}

::platform::Result<CancelPrecheckCommand> CancelPrecheckCommand::FromJSON(const wire::Json& j) {
  CancelPrecheckCommand command;
  wire::Reader reader(j, "CancelPrecheckCommand");
  command.meta.ReadFields(reader);
  reader.Field("precheck_id", command.precheck_id)
      .Field("manager_employee_id", command.manager_employee_id)
      .Field("manager_pin", command.manager_pin)
      .Field("cancellation_reason", command.cancellation_reason);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json ReprintPrecheckCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "precheck_id", precheck_id);
  return j;
}

::platform::Result<ReprintPrecheckCommand> ReprintPrecheckCommand::FromJSON(const wire::Json& j) {
  ReprintPrecheckCommand command;
  wire::Reader reader(j, "ReprintPrecheckCommand");
  command.meta.ReadFields(reader);
  reader.Field("precheck_id", command.precheck_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::precheck
