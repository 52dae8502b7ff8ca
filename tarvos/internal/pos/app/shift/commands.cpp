/*
 * Converts the employee-shift commands to JSON and back. Writing starts from an empty object, lets
 * the meta put its keys first and then adds the command's own fields. Reading passes one
 * wire::Reader through the meta and then through the command's fields, so both report into the
 * same reader, and the command is returned only if Finish succeeds.
 */
#include "tarvos/internal/pos/app/shift/commands.h"

namespace tarvos::pos::app::shift {

wire::Json OpenShiftCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "opened_by_employee_id", opened_by_employee_id);
  return j;
}

::platform::Result<OpenShiftCommand> OpenShiftCommand::FromJSON(const wire::Json& j) {
  OpenShiftCommand command;
  wire::Reader reader(j, "OpenShiftCommand");
  command.meta.ReadFields(reader);
  reader.Field("restaurant_id", command.restaurant_id)
      .Field("opened_by_employee_id", command.opened_by_employee_id);
  // The field reads above are not checked one by one; Finish is the single place where a bad input
  // turns into an error, so it must come before the return.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json CloseShiftCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "id", id);
  wire::Put(j, "closed_by_employee_id", closed_by_employee_id);
  return j;
}

::platform::Result<CloseShiftCommand> CloseShiftCommand::FromJSON(const wire::Json& j) {
  CloseShiftCommand command;
  wire::Reader reader(j, "CloseShiftCommand");
  command.meta.ReadFields(reader);
  reader.Field("id", command.id).Field("closed_by_employee_id", command.closed_by_employee_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json ListRecentShiftsCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  // These three are optional filters, so empty values leave no key, unlike the ids of the other
  // commands, which are written with Put.
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::PutOmitEmpty(j, "employee_id", employee_id);
  wire::PutOmitEmpty(j, "limit", limit);
  return j;
}

::platform::Result<ListRecentShiftsCommand> ListRecentShiftsCommand::FromJSON(const wire::Json& j) {
  ListRecentShiftsCommand command;
  wire::Reader reader(j, "ListRecentShiftsCommand");
  command.meta.ReadFields(reader);
  reader.Field("restaurant_id", command.restaurant_id)
      .Field("employee_id", command.employee_id)
      .Field("limit", command.limit);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::shift
