/*
 * Converts a sales point to JSON and back through one key list in each direction. A key added to
 * ToJSON must also be added to FromJSON, or the record's own output would be refused as holding an
 * unknown field.
 */
#include "tarvos/internal/pos/domain/floor/sales_point.h"

namespace tarvos::pos::domain::floor {

wire::Json SalesPoint::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "analytics_tag", analytics_tag);
  wire::Put(j, "default_table_id", default_table_id);
  wire::PutOmitEmpty(j, "edge_node_device_id", edge_node_device_id);
  wire::Put(j, "is_active", is_active);
  // Written even when 0, unlike the two fields that can be left out, edge_node_device_id and
  // synced_at.
  wire::Put(j, "cloud_version", cloud_version);
  wire::PutOptional(j, "synced_at", synced_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<SalesPoint> SalesPoint::FromJSON(const wire::Json& j) {
  SalesPoint v;
  wire::Reader r(j, "SalesPoint");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("analytics_tag", v.analytics_tag)
      .Field("default_table_id", v.default_table_id)
      .Field("edge_node_device_id", v.edge_node_device_id)
      .Field("is_active", v.is_active)
      .Field("cloud_version", v.cloud_version)
      .Field("synced_at", v.synced_at)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // The chained reads report nothing themselves; a refusal surfaces here and the partly filled v
  // is dropped.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::floor
