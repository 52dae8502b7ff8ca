/*
 * Turns the checker's commands into JSON and back. The metadata shares one object with the
 * command's own field, so the key of a new field must not clash with a metadata key.
 */
#include "tarvos/internal/pos/app/checker/commands.h"

namespace tarvos::pos::app::checker {

wire::Json SelectSectionCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "section_id", section_id);
  return j;
}

::platform::Result<SelectSectionCommand> SelectSectionCommand::FromJSON(const wire::Json& j) {
  SelectSectionCommand command;
  wire::Reader reader(j, "SelectSectionCommand");
  command.meta.ReadFields(reader);
  reader.Field("section_id", command.section_id);
  // Read errors surface here, so the command must not be used before Finish succeeds.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json ConfirmTicketCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "code", code);
  return j;
}

::platform::Result<ConfirmTicketCommand> ConfirmTicketCommand::FromJSON(const wire::Json& j) {
  ConfirmTicketCommand command;
  wire::Reader reader(j, "ConfirmTicketCommand");
  command.meta.ReadFields(reader);
  reader.Field("code", command.code);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::checker
