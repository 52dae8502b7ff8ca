/*
 * Converts the open, close and drawer-event commands to JSON objects and back. Each ToJSON puts
 * the metadata fields and the command's own fields side by side in one object, and the matching
 * FromJSON reads both groups through one reader and returns either the filled command or the
 * reader's error. The key strings are written out separately in the two directions, so a key
 * changed in one must be changed in the other.
 */
#include "tarvos/internal/pos/app/cash/commands.h"

namespace tarvos::pos::app::cash {

wire::Json OpenCashSessionCommand::ToJSON() const {
  // Starts as an object rather than a default Json because meta and the command's fields both add
  // their keys to this one value.
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "sales_point_id", sales_point_id);
  wire::Put(j, "opened_by_employee_id", opened_by_employee_id);
  wire::Put(j, "opening_cash_amount", opening_cash_amount);
  return j;
}

::platform::Result<OpenCashSessionCommand> OpenCashSessionCommand::FromJSON(const wire::Json& j) {
  OpenCashSessionCommand command;
  wire::Reader reader(j, "OpenCashSessionCommand");
  command.meta.ReadFields(reader);
  reader.Field("restaurant_id", command.restaurant_id)
      .Field("sales_point_id", command.sales_point_id)
      .Field("opened_by_employee_id", command.opened_by_employee_id)
      .Field("opening_cash_amount", command.opening_cash_amount);
  // The chained reads above return no error of their own here. Finish is the one point where a
  // failed read stops the half-filled command from being returned.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json CloseCashSessionCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "id", id);
  wire::Put(j, "closed_by_employee_id", closed_by_employee_id);
  wire::Put(j, "closing_cash_amount", closing_cash_amount);
  // These three go through PutOmitEmpty while the id, the closer and the amount go through Put, so
  // a closing amount of 0 is still handed over as a plain field.
  wire::PutOmitEmpty(j, "cashier_confirmed", cashier_confirmed);
  wire::PutOmitEmpty(j, "variance_reason", variance_reason);
  wire::PutOmitEmpty(j, "note", note);
  return j;
}

::platform::Result<CloseCashSessionCommand> CloseCashSessionCommand::FromJSON(const wire::Json& j) {
  CloseCashSessionCommand command;
  wire::Reader reader(j, "CloseCashSessionCommand");
  command.meta.ReadFields(reader);
  reader.Field("id", command.id)
      .Field("closed_by_employee_id", command.closed_by_employee_id)
      .Field("closing_cash_amount", command.closing_cash_amount)
      .Field("cashier_confirmed", command.cashier_confirmed)
      .Field("variance_reason", command.variance_reason)
      .Field("note", command.note);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json RecordCashDrawerEventCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  // A blank session id is a legal request for the device's open session, so this key is written as
  // an optional one.
  wire::PutOmitEmpty(j, "cash_session_id", cash_session_id);
  wire::Put(j, "created_by_employee_id", created_by_employee_id);
  wire::Put(j, "event_type", event_type);
  wire::Put(j, "amount", amount);
  wire::PutOmitEmpty(j, "reason", reason);
  wire::PutOmitEmpty(j, "note", note);
  return j;
}

::platform::Result<RecordCashDrawerEventCommand> RecordCashDrawerEventCommand::FromJSON(const wire::Json& j) {
  RecordCashDrawerEventCommand command;
  wire::Reader reader(j, "RecordCashDrawerEventCommand");
  command.meta.ReadFields(reader);
  reader.Field("cash_session_id", command.cash_session_id)
      .Field("created_by_employee_id", command.created_by_employee_id)
      .Field("event_type", command.event_type)
      .Field("amount", command.amount)
      .Field("reason", command.reason)
      .Field("note", command.note);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::cash
