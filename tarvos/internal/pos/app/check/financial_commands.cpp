/*
 * Converts the money-back commands to and from JSON. Decoding passes a command's fields through
 * one wire::Reader and looks at the outcome once, at Finish, so the caller gets either a whole
 * command or an error. Encoding puts the metadata and the command's own fields in one object and
 * leaves out optional fields that are empty. Business rules, such as which kinds exist or how
 * large an amount may be, are not checked here.
 */
#include "tarvos/internal/pos/app/check/financial_commands.h"

namespace tarvos::pos::app::check {

// scope and amount are written even when blank or 0, while a quantity or tax_amount of 0 leaves no
// key. The key names must match those in FromJSON, or an item written here would not read back
// whole.
wire::Json FinancialOperationItemCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "scope", scope);
  wire::PutOmitEmpty(j, "order_line_id", order_line_id);
  wire::PutOmitEmpty(j, "payment_id", payment_id);
  wire::PutOmitEmpty(j, "quantity", quantity);
  wire::Put(j, "amount", amount);
  wire::PutOmitEmpty(j, "currency", currency);
  wire::PutOmitEmpty(j, "tax_amount", tax_amount);
  wire::PutOmitEmpty(j, "snapshot", snapshot);
  return j;
}

::platform::Result<FinancialOperationItemCommand> FinancialOperationItemCommand::FromJSON(const wire::Json& j) {
  FinancialOperationItemCommand item;
  wire::Reader reader(j, "FinancialOperationItemCommand");
  reader.Field("scope", item.scope)
      .Field("order_line_id", item.order_line_id)
      .Field("payment_id", item.payment_id)
      .Field("quantity", item.quantity)
      .Field("amount", item.amount)
      .Field("currency", item.currency)
      .Field("tax_amount", item.tax_amount)
      .Field("snapshot", item.snapshot);
  // The chained Field calls hand back no status, so a bad value surfaces here; without this check
  // a half-filled item would be returned as good.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return item;
}

wire::Json RecordFinancialOperationCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "check_id", check_id);
  wire::PutOmitEmpty(j, "operation_kind", operation_kind);
  wire::PutOmitEmpty(j, "inventory_disposition", inventory_disposition);
  wire::Put(j, "reason", reason);
  wire::PutOmitEmpty(j, "approved_by_employee_id", approved_by_employee_id);
  wire::PutOmitEmpty(j, "items", items);
  return j;
}

::platform::Result<RecordFinancialOperationCommand> RecordFinancialOperationCommand::FromJSON(const wire::Json& j) {
  RecordFinancialOperationCommand command;
  wire::Reader reader(j, "RecordFinancialOperationCommand");
  // The metadata shares the reader with the fields below, so the one Finish covers both.
  command.meta.ReadFields(reader);
  reader.Field("check_id", command.check_id)
      .Field("operation_kind", command.operation_kind)
      .Field("inventory_disposition", command.inventory_disposition)
      .Field("reason", command.reason)
      .Field("approved_by_employee_id", command.approved_by_employee_id)
      .Field("items", command.items);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json RefundPaymentCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "payment_id", payment_id);
  wire::PutOmitEmpty(j, "reason", reason);
  return j;
}

::platform::Result<RefundPaymentCommand> RefundPaymentCommand::FromJSON(const wire::Json& j) {
  RefundPaymentCommand command;
  wire::Reader reader(j, "RefundPaymentCommand");
  command.meta.ReadFields(reader);
  reader.Field("payment_id", command.payment_id).Field("reason", command.reason);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Result<CancelUnconfirmedOrderCommand> CancelUnconfirmedOrderCommand::FromJSON(const wire::Json& j) {
  CancelUnconfirmedOrderCommand command;
  wire::Reader reader(j, "CancelUnconfirmedOrderCommand");
  command.meta.ReadFields(reader);
  // peer_address is not read, so a body cannot choose the address its wrong PINs are counted
  // under.
  reader.Field("order_id", command.order_id).Field("manager_pin", command.manager_pin).Field("reason", command.reason);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::check
