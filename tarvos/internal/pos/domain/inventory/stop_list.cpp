/*
 * Decides whether a stop-list entry keeps an item from being sold, and converts entries to and
 * from JSON. The writer drops absent cloud data but keeps zeros, so that the reader can tell
 * "nothing left" from "not stated". Both directions must name the same keys, because reading
 * refuses a key it does not know.
 */
#include "tarvos/internal/pos/domain/inventory/stop_list.h"

namespace tarvos::pos::domain::inventory {

bool StopListEntry::BlocksSale() const {
  if (!active || cloud_deleted_at.has_value()) return false;
  // The presence test must come first, since reading an empty optional is undefined. An absent
  // quantity, 0 or -1 blocks the sale; 0.001 does not.
  return !available_quantity.has_value() || *available_quantity <= 0;
}

wire::Json StopListEntry::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::PutOptional(j, "available_quantity", available_quantity);
  wire::Put(j, "source", source);
  wire::PutOptional(j, "reason", reason);
  wire::Put(j, "active", active);
  wire::PutOptional(j, "cloud_version", cloud_version);
  wire::PutOptional(j, "cloud_updated_at", cloud_updated_at);
  wire::PutOptional(j, "cloud_deleted_at", cloud_deleted_at);
  // A plain string, so emptiness stands for absence here.
  wire::PutOmitEmpty(j, "last_synced_at", last_synced_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<StopListEntry> StopListEntry::FromJSON(const wire::Json& j) {
  StopListEntry v;
  wire::Reader r(j, "StopListEntry");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("available_quantity", v.available_quantity)
      .Field("source", v.source)
      .Field("reason", v.reason)
      .Field("active", v.active)
      .Field("cloud_version", v.cloud_version)
      .Field("cloud_updated_at", v.cloud_updated_at)
      .Field("cloud_deleted_at", v.cloud_deleted_at)
      .Field("last_synced_at", v.last_synced_at)
      .Field("updated_at", v.updated_at);
  // The chained reads are not checked one by one; an error surfaces here and the partly filled
  // entry is dropped.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::inventory
