/*
 * Converts service-charge rules to and from JSON. Both directions use the same key names, so a
 * renamed or added field has to be changed in both methods. Neither checks that the kinds are
 * known or that the amount suits its kind.
 */
#include "tarvos/internal/pos/domain/pricing/service_charge_rule.h"

namespace tarvos::pos::domain::pricing {

wire::Json ServiceChargeRule::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "kind", kind);
  wire::Put(j, "amount_kind", amount_kind);
  // A zero amount is left out, so a rule normally shows just the amount its kind uses.
  wire::PutOmitEmpty(j, "amount_minor", amount_minor);
  wire::PutOmitEmpty(j, "value_basis_points", value_basis_points);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<ServiceChargeRule> ServiceChargeRule::FromJSON(const wire::Json& json) {
  ServiceChargeRule v;
  wire::Reader r(json, "ServiceChargeRule");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("kind", v.kind)
      .Field("amount_kind", v.amount_kind)
      .Field("amount_minor", v.amount_minor)
      .Field("value_basis_points", v.value_basis_points)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // The field reads report no error themselves; Finish must be asked before v is used.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::pricing
