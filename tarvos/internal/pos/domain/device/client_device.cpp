/*
 * Converts a client device row to and from JSON. Nothing is optional here: all nine keys are
 * written, including empty texts and zero times. A new field needs a line in both methods, since a
 * key that is only written would be refused on reading.
 */
#include "tarvos/internal/pos/domain/device/client_device.h"

namespace tarvos::pos::domain::device {

wire::Json ClientDevice::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "client_device_id", client_device_id);
  wire::Put(j, "status", status);
  wire::Put(j, "first_seen_at", first_seen_at);
  wire::Put(j, "last_seen_at", last_seen_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<ClientDevice> ClientDevice::FromJSON(const wire::Json& j) {
  ClientDevice d;
  wire::Reader r(j, "ClientDevice");
  // The status is read as free text; a value other than "active" is not turned down here.
  r.Field("id", d.id)
      .Field("restaurant_id", d.restaurant_id)
      .Field("node_device_id", d.node_device_id)
      .Field("client_device_id", d.client_device_id)
      .Field("status", d.status)
      .Field("first_seen_at", d.first_seen_at)
      .Field("last_seen_at", d.last_seen_at)
      .Field("created_at", d.created_at)
      .Field("updated_at", d.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return d;
}

}  // namespace tarvos::pos::domain::device
