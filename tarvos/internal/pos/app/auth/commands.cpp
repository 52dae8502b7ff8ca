/*
 * Turns the JSON of a login or logout into a command: one Reader fills the shared meta fields,
 * then the command's own field, and the outcome is checked once, at Finish. PinLoginCommand's
 * peer_address is left empty here.
 */
#include "tarvos/internal/pos/app/auth/commands.h"

namespace tarvos::pos::app::auth {

::platform::Result<PinLoginCommand> PinLoginCommand::FromJSON(const wire::Json& j) {
  PinLoginCommand command;
  wire::Reader reader(j, "PinLoginCommand");
  command.meta.ReadFields(reader);
  reader.Field("pin", command.pin);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Result<LogoutCommand> LogoutCommand::FromJSON(const wire::Json& j) {
  LogoutCommand command;
  wire::Reader reader(j, "LogoutCommand");
  command.meta.ReadFields(reader, /*skip_session_id=*/true);
  reader.Field("session_id", command.session_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::auth
