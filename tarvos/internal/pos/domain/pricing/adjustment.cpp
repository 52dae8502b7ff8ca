/*
 * Converts an order's discounts and surcharges to JSON and back. ToJSON and FromJSON of a type
 * must name the same keys, since each value written by one is meant to be read by the other. Kinds
 * and scopes travel as plain text; Calculator later refuses the ones it doesn't support.
 */
#include "tarvos/internal/pos/domain/pricing/adjustment.h"

namespace tarvos::pos::domain::pricing {

wire::Json OrderDiscount::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "order_id", order_id);
  wire::PutOptional(j, "order_line_id", order_line_id);
  wire::PutOptional(j, "pricing_policy_id", pricing_policy_id);
  wire::Put(j, "scope", scope);
  wire::Put(j, "application_index", application_index);
  wire::Put(j, "amount_kind", amount_kind);
  // Which of these two counts depends on amount_kind: the calculator reads amount_minor for a
  // fixed discount and value_basis_points for a percentage, and ignores the other.
  wire::PutOmitEmpty(j, "amount_minor", amount_minor);
  wire::PutOmitEmpty(j, "value_basis_points", value_basis_points);
  wire::PutOptional(j, "reason", reason);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<OrderDiscount> OrderDiscount::FromJSON(const wire::Json& json) {
  // Fields not filled by the reader keep their defaults, such as 0 for both amounts.
  OrderDiscount v;
  wire::Reader r(json, "OrderDiscount");
  r.Field("id", v.id)
      .Field("order_id", v.order_id)
      .Field("order_line_id", v.order_line_id)
      .Field("pricing_policy_id", v.pricing_policy_id)
      .Field("scope", v.scope)
      .Field("application_index", v.application_index)
      .Field("amount_kind", v.amount_kind)
      .Field("amount_minor", v.amount_minor)
      .Field("value_basis_points", v.value_basis_points)
      .Field("reason", v.reason)
      .Field("created_at", v.created_at);
  // The chained Field calls are not checked one by one; a failed read shows up here, and the
  // partly filled value is dropped.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json OrderSurcharge::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "order_id", order_id);
  wire::PutOptional(j, "pricing_policy_id", pricing_policy_id);
  // A surcharge has a kind but no scope or target line, because ApplySurcharge spreads it over the
  // whole order.
  wire::Put(j, "kind", kind);
  wire::Put(j, "application_index", application_index);
  wire::Put(j, "amount_kind", amount_kind);
  wire::PutOmitEmpty(j, "amount_minor", amount_minor);
  wire::PutOmitEmpty(j, "value_basis_points", value_basis_points);
  wire::PutOptional(j, "reason", reason);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<OrderSurcharge> OrderSurcharge::FromJSON(const wire::Json& json) {
  // Application index and amounts are taken as read; their ranges are tested during calculation.
  OrderSurcharge v;
  wire::Reader r(json, "OrderSurcharge");
  r.Field("id", v.id)
      .Field("order_id", v.order_id)
      .Field("pricing_policy_id", v.pricing_policy_id)
      .Field("kind", v.kind)
      .Field("application_index", v.application_index)
      .Field("amount_kind", v.amount_kind)
      .Field("amount_minor", v.amount_minor)
      .Field("value_basis_points", v.value_basis_points)
      .Field("reason", v.reason)
      .Field("created_at", v.created_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::pricing
