/*
 * Turns the bodies of the cloud's device API into records and the register request back into JSON.
 * Each FromJSON binds the keys to a fresh record through a wire::Reader and returns it only when
 * Finish succeeds, so a caller gets a complete read or an error.
 */
#include "tarvos/internal/pos/app/provisioning/cloud_client.h"

#include "tarvos/internal/pos/domain/wire/peer.h"

namespace tarvos::pos::app::provisioning {

wire::Json CloudRegisterRequest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "display_name", display_name);
  wire::Put(j, "app_version", app_version);
  return j;
}

Result<CloudRegisterRequest> CloudRegisterRequest::FromJSON(const wire::Json& j) {
  CloudRegisterRequest r;
  wire::Reader reader(j, "CloudRegisterRequest");
  reader.Field("node_device_id", r.node_device_id)
      .Field("display_name", r.display_name)
      .Field("app_version", r.app_version);
  // The chained Field calls are not checked one by one, so this is where a bad field comes to
  // light. Returning r without it would hand out a half-read record.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return r;
}

Result<CloudRegisterResponse> CloudRegisterResponse::FromJSON(const wire::Json& j) {
  CloudRegisterResponse r;
  wire::Reader reader(j, "CloudRegisterResponse");
  reader.Field("node_device_id", r.node_device_id).Field("status", r.status).Field("restaurant_id", r.restaurant_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return r;
}

Result<Credentials> Credentials::FromJSON(const wire::Json& j) {
  Credentials c;
  wire::Reader reader(j, "Credentials");
  reader.Field("type", c.type).Field("token", c.token);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return c;
}

Result<CloudAssignmentStatus> CloudAssignmentStatus::FromJSON(const wire::Json& j) {
  CloudAssignmentStatus s;
  // Kept as raw JSON at first, because null is a valid answer here and leaves s.credentials empty.
  wire::Json credentials;
  wire::Reader reader(j, "CloudAssignmentStatus");
  reader.Field("node_device_id", s.node_device_id)
      .Field("status", s.status)
      .Field("restaurant_id", s.restaurant_id)
      .Field("cloud_url", s.cloud_url)
      .Field("snapshot_url", s.snapshot_url)
      .Field("credentials", credentials);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  if (!credentials.is_null()) {
    // The nested object is the peer's too: its extra keys are dropped as well.
    auto read = wire::DecodeKnownKeys<Credentials>(std::move(credentials));
    // Broken credentials fail the whole status, so they cannot pass for an assignment that simply
    // brought none.
    if (!read) return std::unexpected(read.error());
    s.credentials = std::move(*read);
  }
  return s;
}

}  // namespace tarvos::pos::app::provisioning
