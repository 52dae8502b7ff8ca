/*
 * Converts a stream's checkpoint row to and from JSON with the same fourteen keys on both sides.
 * Direction, mode, stream name and status travel as plain text and are not compared with the known
 * constants here, so a caller that depends on a known value has to check it.
 */
#include "tarvos/internal/pos/domain/sync/master_data_sync_state.h"

namespace tarvos::pos::domain::sync {

wire::Json MasterDataSyncState::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::PutOptional(j, "restaurant_id", restaurant_id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "stream_name", stream_name);
  wire::Put(j, "direction", direction);
  wire::Put(j, "sync_mode", sync_mode);
  wire::PutOptional(j, "checkpoint_token", checkpoint_token);
  wire::Put(j, "last_cloud_version", last_cloud_version);
  // Both the cloud's time and the apply time below are optional texts; neither is parsed or
  // reformatted here.
  wire::PutOptional(j, "last_cloud_updated_at", last_cloud_updated_at);
  wire::PutOptional(j, "last_applied_at", last_applied_at);
  wire::Put(j, "status", status);
  // Written independently of status: nothing here ties an error text to "failed".
  wire::PutOptional(j, "last_error", last_error);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<MasterDataSyncState> MasterDataSyncState::FromJSON(const wire::Json& j) {
  MasterDataSyncState s;
  wire::Reader r(j, "MasterDataSyncState");
  r.Field("id", s.id)
      .Field("restaurant_id", s.restaurant_id)
      .Field("node_device_id", s.node_device_id)
      .Field("stream_name", s.stream_name)
      .Field("direction", s.direction)
      .Field("sync_mode", s.sync_mode)
      .Field("checkpoint_token", s.checkpoint_token)
      .Field("last_cloud_version", s.last_cloud_version)
      .Field("last_cloud_updated_at", s.last_cloud_updated_at)
      .Field("last_applied_at", s.last_applied_at)
      .Field("status", s.status)
      .Field("last_error", s.last_error)
      .Field("created_at", s.created_at)
      .Field("updated_at", s.updated_at);
  // An error replaces the whole state, so a caller never sees a half-read checkpoint.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::sync
