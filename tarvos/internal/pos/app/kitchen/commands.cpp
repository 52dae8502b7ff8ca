/*
 * Turns the kitchen commands into JSON objects and back. Writing puts the meta's keys and the
 * command's own keys side by side in one flat object; reading passes one Reader over the meta
 * first, then the command's fields, and asks it for the verdict at the end. The two list commands
 * have the same four fields and share a pair of templates.
 */
#include "tarvos/internal/pos/app/kitchen/commands.h"

namespace tarvos::pos::app::kitchen {

namespace {

template <class Command>
wire::Json ListToJSON(const Command& c) {
  wire::Json j = wire::Json::object();
  c.meta.PutFields(j);
  wire::PutOmitEmpty(j, "status", c.status);
  wire::PutOmitEmpty(j, "station", c.station);
  wire::PutOmitEmpty(j, "limit", c.limit);
  wire::PutOmitEmpty(j, "offset", c.offset);
  return j;
}

// The record name tells the reader which command it is reading.
template <class Command>
::platform::Result<Command> ListFromJSON(const wire::Json& j, std::string_view record) {
  Command c;
  wire::Reader reader(j, record);
  c.meta.ReadFields(reader);
  reader.Field("status", c.status).Field("station", c.station).Field("limit", c.limit).Field("offset", c.offset);
  // Field calls return no error themselves; a problem surfaces only here, so c must not be handed
  // out earlier.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace

// Both keys are written even when empty, unlike the optional filters of the list commands.
wire::Json ChangeTicketStatusCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "ticket_id", ticket_id);
  wire::Put(j, "action", action);
  return j;
}

::platform::Result<ChangeTicketStatusCommand> ChangeTicketStatusCommand::FromJSON(const wire::Json& j) {
  ChangeTicketStatusCommand c;
  wire::Reader reader(j, "ChangeTicketStatusCommand");
  c.meta.ReadFields(reader);
  reader.Field("ticket_id", c.ticket_id).Field("action", c.action);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return c;
}

wire::Json ListTicketsCommand::ToJSON() const { return ListToJSON(*this); }

::platform::Result<ListTicketsCommand> ListTicketsCommand::FromJSON(const wire::Json& j) {
  return ListFromJSON<ListTicketsCommand>(j, "ListTicketsCommand");
}

wire::Json ListOrderQueueCommand::ToJSON() const { return ListToJSON(*this); }

::platform::Result<ListOrderQueueCommand> ListOrderQueueCommand::FromJSON(const wire::Json& j) {
  return ListFromJSON<ListOrderQueueCommand>(j, "ListOrderQueueCommand");
}

}  // namespace tarvos::pos::app::kitchen
