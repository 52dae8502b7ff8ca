/*
 * Turns the reprint command into JSON and back, keeping the metadata fields beside ticket_id.
 */
#include "tarvos/internal/pos/app/ticket/commands.h"

namespace tarvos::pos::app::ticket {

wire::Json ReprintTicketCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "ticket_id", ticket_id);
  return j;
}

::platform::Result<ReprintTicketCommand> ReprintTicketCommand::FromJSON(const wire::Json& j) {
  ReprintTicketCommand command;
  wire::Reader reader(j, "ReprintTicketCommand");
  command.meta.ReadFields(reader);
  reader.Field("ticket_id", command.ticket_id);
  // Reader results are judged once, here, so every field has to be read before Finish.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::ticket
