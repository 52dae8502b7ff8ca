/*
 * Converts the discount and surcharge commands to JSON and back. Writing puts the metadata and the
 * command's own keys side by side in one flat object; reading takes both through a single Reader,
 * whose Finish call settles whether the object is accepted. A new key has to go into both ToJSON
 * and FromJSON, or a command would not survive the round trip.
 */
#include "tarvos/internal/pos/app/pricing/commands.h"

namespace tarvos::pos::app::pricing {

wire::Json AddDiscountCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  // Drops an empty string, and for numbers a zero, so a missing key and a zero read back alike; a
  // negative such as -10 is still written.
  wire::PutOmitEmpty(j, "order_line_id", order_line_id);
  wire::Put(j, "pricing_policy_id", pricing_policy_id);
  wire::PutOmitEmpty(j, "scope", scope);
  wire::PutOmitEmpty(j, "application_index", application_index);
  wire::PutOmitEmpty(j, "amount_kind", amount_kind);
  wire::PutOmitEmpty(j, "amount_minor", amount_minor);
  wire::PutOmitEmpty(j, "value_basis_points", value_basis_points);
  wire::PutOmitEmpty(j, "reason", reason);
  return j;
}

::platform::Result<AddDiscountCommand> AddDiscountCommand::FromJSON(const wire::Json& j) {
  AddDiscountCommand command;
  wire::Reader reader(j, "AddDiscountCommand");
  // Shares the reader with the fields below, so the metadata keys count as known when Finish runs.
  command.meta.ReadFields(reader);
  reader.Field("order_id", command.order_id)
      .Field("order_line_id", command.order_line_id)
      .Field("pricing_policy_id", command.pricing_policy_id)
      .Field("scope", command.scope)
      .Field("application_index", command.application_index)
      .Field("amount_kind", command.amount_kind)
      .Field("amount_minor", command.amount_minor)
      .Field("value_basis_points", command.value_basis_points)
      .Field("reason", command.reason);
  // A wrong type, a number too large for its field or an unknown key comes out here, before the
  // command is handed on.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

wire::Json AddSurchargeCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "pricing_policy_id", pricing_policy_id);
  wire::PutOmitEmpty(j, "kind", kind);
  wire::PutOmitEmpty(j, "application_index", application_index);
  wire::PutOmitEmpty(j, "amount_kind", amount_kind);
  wire::PutOmitEmpty(j, "amount_minor", amount_minor);
  wire::PutOmitEmpty(j, "value_basis_points", value_basis_points);
  wire::PutOmitEmpty(j, "reason", reason);
  return j;
}

::platform::Result<AddSurchargeCommand> AddSurchargeCommand::FromJSON(const wire::Json& j) {
  AddSurchargeCommand command;
  wire::Reader reader(j, "AddSurchargeCommand");
  command.meta.ReadFields(reader);
  // Neither order_line_id nor scope is read, so a body with either one is refused at Finish.
  reader.Field("order_id", command.order_id)
      .Field("pricing_policy_id", command.pricing_policy_id)
      .Field("kind", command.kind)
      .Field("application_index", command.application_index)
      .Field("amount_kind", command.amount_kind)
      .Field("amount_minor", command.amount_minor)
      .Field("value_basis_points", command.value_basis_points)
      .Field("reason", command.reason);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::pricing
