/*
 * Converts print routes to and from JSON, using the same keys in both directions, so a field added
 * to one method must be added to the other. Neither direction checks the values against routing
 * rules.
 */
#include "tarvos/internal/pos/domain/receipt/print_route.h"

namespace tarvos::pos::domain::receipt {

wire::Json PrintRoute::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "scope_type", scope_type);
  // Written only when set, so a restaurant-wide route carries no scope_id key.
  wire::PutOptional(j, "scope_id", scope_id);
  wire::Put(j, "printer_id", printer_id);
  wire::Put(j, "is_required", is_required);
  wire::Put(j, "sort_order", sort_order);
  wire::Put(j, "origin", origin);
  wire::Put(j, "is_active", is_active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<PrintRoute> PrintRoute::FromJSON(const wire::Json& json) {
  PrintRoute v;
  wire::Reader r(json, "PrintRoute");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("scope_type", v.scope_type)
      .Field("scope_id", v.scope_id)
      .Field("printer_id", v.printer_id)
      .Field("is_required", v.is_required)
      .Field("sort_order", v.sort_order)
      .Field("origin", v.origin)
      .Field("is_active", v.is_active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // The chained reads report nothing themselves; their failure surfaces here, before the partly
  // filled route could be returned.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::receipt
