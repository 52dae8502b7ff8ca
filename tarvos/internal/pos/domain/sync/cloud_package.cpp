/*
 * Converts a CloudPackage to and from JSON under one set of keys, which both methods must share
 * for a package to survive the round trip.
 */
#include "tarvos/internal/pos/domain/sync/cloud_package.h"

namespace tarvos::pos::domain::sync {

wire::Json CloudPackage::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "stream_name", stream_name);
  wire::PutOmitEmpty(j, "node_device_id", node_device_id);
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::Put(j, "sync_mode", sync_mode);
  wire::PutOmitEmpty(j, "full_snapshot_reason", full_snapshot_reason);
  // The version does not use the omitting form, so a version of 0 is still written.
  wire::Put(j, "cloud_version", cloud_version);
  wire::PutOmitEmpty(j, "checkpoint_token", checkpoint_token);
  wire::PutOmitEmpty(j, "cloud_updated_at", cloud_updated_at);
  // The body is handed over as RawJSON and not interpreted here.
  wire::Put(j, "payload_json", payload_json);
  return j;
}

::platform::Result<CloudPackage> CloudPackage::FromJSON(const wire::Json& j) {
  CloudPackage p;
  wire::Reader r(j, "CloudPackage");
  r.Field("stream_name", p.stream_name)
      .Field("node_device_id", p.node_device_id)
      .Field("restaurant_id", p.restaurant_id)
      .Field("sync_mode", p.sync_mode)
      .Field("full_snapshot_reason", p.full_snapshot_reason)
      .Field("cloud_version", p.cloud_version)
      .Field("checkpoint_token", p.checkpoint_token)
      .Field("cloud_updated_at", p.cloud_updated_at)
      .Field("payload_json", p.payload_json);
  // A failed read yields the error alone, never a partly filled package.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return p;
}

}  // namespace tarvos::pos::domain::sync
