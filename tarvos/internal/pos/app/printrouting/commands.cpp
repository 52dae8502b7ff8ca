// Wire forms of the print-route commands.
#include "tarvos/internal/pos/app/printrouting/commands.h"

namespace tarvos::pos::app::printrouting {

// The keys must match those in FromJSON, which refuses a key it does not know.
wire::Json PrintRouteCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  // scope_type and printer_id are plain strings with no absent state, so they do not go through
  // PutOptional.
  wire::Put(j, "scope_type", scope_type);
  wire::PutOptional(j, "scope_id", scope_id);
  wire::Put(j, "printer_id", printer_id);
  wire::PutOptional(j, "is_required", is_required);
  wire::PutOptional(j, "sort_order", sort_order);
  return j;
}

::platform::Result<PrintRouteCommand> PrintRouteCommand::FromJSON(const wire::Json& j) {
  PrintRouteCommand command;
  wire::Reader reader(j, "PrintRouteCommand");
  // The meta fields lie in the same object as the route's own, so they must be read through this
  // reader before Finish, or they would count as unknown keys.
  command.meta.ReadFields(reader);
  reader.Field("scope_type", command.scope_type)
      .Field("scope_id", command.scope_id)
      .Field("printer_id", command.printer_id)
      .Field("is_required", command.is_required)
      .Field("sort_order", command.sort_order);
  // The field reads are not checked one by one; their errors surface here. A missing printer_id is
  // no error at this point: the service refuses the blank value later.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

// Each route field is optional here, because an absent one means "keep the stored value".
wire::Json UpdatePrintRouteCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::PutOptional(j, "scope_type", scope_type);
  wire::PutOptional(j, "scope_id", scope_id);
  wire::PutOptional(j, "printer_id", printer_id);
  wire::PutOptional(j, "is_required", is_required);
  wire::PutOptional(j, "sort_order", sort_order);
  wire::PutOptional(j, "is_active", is_active);
  return j;
}

::platform::Result<UpdatePrintRouteCommand> UpdatePrintRouteCommand::FromJSON(const wire::Json& j) {
  UpdatePrintRouteCommand command;
  wire::Reader reader(j, "UpdatePrintRouteCommand");
  command.meta.ReadFields(reader);
  // is_active is known only to the update; a new route starts active.
  reader.Field("scope_type", command.scope_type)
      .Field("scope_id", command.scope_id)
      .Field("printer_id", command.printer_id)
      .Field("is_required", command.is_required)
      .Field("sort_order", command.sort_order)
      .Field("is_active", command.is_active);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::printrouting
