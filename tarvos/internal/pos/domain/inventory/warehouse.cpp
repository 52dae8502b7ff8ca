/*
 * Converts warehouse references to and from JSON under one fixed set of keys. ToJSON and FromJSON
 * mirror each other, so a field added to one has to be added to the other or its value is lost or
 * refused on the way back.
 */
#include "tarvos/internal/pos/domain/inventory/warehouse.h"

namespace tarvos::pos::domain::inventory {

wire::Json WarehouseReference::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "kind", kind);
  wire::Put(j, "is_default", is_default);
  wire::Put(j, "active", active);
  // These three appear only when set, so a reference without cloud bookkeeping carries none of
  // their keys.
  wire::PutOptional(j, "cloud_version", cloud_version);
  wire::PutOptional(j, "cloud_updated_at", cloud_updated_at);
  wire::PutOptional(j, "cloud_deleted_at", cloud_deleted_at);
  // No optional here: the empty string means there is no sync time, and the key is left out.
  wire::PutOmitEmpty(j, "last_synced_at", last_synced_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<WarehouseReference> WarehouseReference::FromJSON(const wire::Json& j) {
  WarehouseReference v;
  wire::Reader r(j, "WarehouseReference");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("kind", v.kind)
      .Field("is_default", v.is_default)
      .Field("active", v.active)
      .Field("cloud_version", v.cloud_version)
      .Field("cloud_updated_at", v.cloud_updated_at)
      .Field("cloud_deleted_at", v.cloud_deleted_at)
      .Field("last_synced_at", v.last_synced_at)
      .Field("updated_at", v.updated_at);
  // Errors from the whole chain are collected up to this point; v may be returned only after
  // Finish succeeds.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::inventory
