/*
 * Builds the node's own device row at pairing and converts device rows to and from JSON.
 * NodeDevice takes only the two ids and the pairing time from its caller; code, name and type come
 * from the constants in the header. The JSON methods treat that row like one from master data and
 * write every field.
 */
#include "tarvos/internal/pos/domain/device/device.h"

#include <utility>

namespace tarvos::pos::domain::device {

// The id and restaurant are taken by value and moved into the row, so a caller passing temporaries
// pays for no extra copy.
Device NodeDevice(std::string node_device_id, std::string restaurant_id, TimePoint paired_at) {
  Device d;
  d.id = std::move(node_device_id);
  d.restaurant_id = std::move(restaurant_id);
  d.device_code = std::string(kNodeDeviceCode);
  d.name = std::string(kNodeDeviceName);
  d.type = std::string(kNodeDeviceType);
  d.active = true;
  // One value goes to all three times, so a new row shows the same creation and update time.
  d.registered_at = d.created_at = d.updated_at = paired_at;
  return d;
}

wire::Json Device::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_code", device_code);
  wire::Put(j, "name", name);
  wire::Put(j, "type", type);
  wire::Put(j, "active", active);
  wire::Put(j, "registered_at", registered_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Device> Device::FromJSON(const wire::Json& j) {
  // A device starts out inactive, the member's default, until "active" is read.
  Device d;
  wire::Reader r(j, "Device");
  r.Field("id", d.id)
      .Field("restaurant_id", d.restaurant_id)
      .Field("device_code", d.device_code)
      .Field("name", d.name)
      .Field("type", d.type)
      .Field("active", d.active)
      .Field("registered_at", d.registered_at)
      .Field("created_at", d.created_at)
      .Field("updated_at", d.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return d;
}

}  // namespace tarvos::pos::domain::device
