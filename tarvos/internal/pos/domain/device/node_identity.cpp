/*
 * Converts the node identity and the pairing answer to and from JSON. PairingStatus nests the
 * whole identity under one key, so the identity's own conversion decides what that part looks
 * like, the pairing code hash included. Empty or absent parts leave no key, which lets an unpaired
 * node answer with a single field.
 */
#include "tarvos/internal/pos/domain/device/node_identity.h"

namespace tarvos::pos::domain::device {

wire::Json EdgeNodeIdentity::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "status", status);
  // Left out while empty; once set, the hash is part of the JSON, also inside a pairing answer.
  wire::PutOmitEmpty(j, "pairing_code_hash", pairing_code_hash);
  wire::Put(j, "paired_at", paired_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<EdgeNodeIdentity> EdgeNodeIdentity::FromJSON(const wire::Json& j) {
  EdgeNodeIdentity e;
  wire::Reader r(j, "EdgeNodeIdentity");
  r.Field("id", e.id)
      .Field("node_device_id", e.node_device_id)
      .Field("restaurant_id", e.restaurant_id)
      .Field("status", e.status)
      .Field("pairing_code_hash", e.pairing_code_hash)
      .Field("paired_at", e.paired_at)
      .Field("created_at", e.created_at)
      .Field("updated_at", e.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return e;
}

wire::Json PairingStatus::ToJSON() const {
  wire::Json j = wire::Json::object();
  // Written even when false, so the answer for an unpaired node is {"paired":false} and not an
  // empty object.
  wire::Put(j, "paired", paired);
  wire::PutOptional(j, "identity", identity);
  wire::PutOmitEmpty(j, "node_device_id", node_device_id);
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  return j;
}

::platform::Result<PairingStatus> PairingStatus::FromJSON(const wire::Json& j) {
  PairingStatus p;
  wire::Reader r(j, "PairingStatus");
  // The flag, the identity and the two ids are read independently; nothing here checks that they
  // agree with one another.
  r.Field("paired", p.paired)
      .Field("identity", p.identity)
      .Field("node_device_id", p.node_device_id)
      .Field("restaurant_id", p.restaurant_id);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return p;
}

}  // namespace tarvos::pos::domain::device
