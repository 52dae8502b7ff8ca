// Devices registered for a restaurant: rows from the master-data stream of
// devices, and the node's own row that pairing writes. Pure values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::device {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// The node's own device row, keyed by the node device id.
inline constexpr std::string_view kNodeDeviceCode = "EDGE-NODE";
inline constexpr std::string_view kNodeDeviceName = "Corvane Node";
inline constexpr std::string_view kNodeDeviceType = "edge-node";

struct Device {
  std::string id;
  std::string restaurant_id;
  std::string device_code;
  std::string name;
  std::string type;  // free text from master data
  // PIN login refuses when the node's own row is inactive or belongs to
  // another restaurant than the node identity.
  bool active = false;
  TimePoint registered_at = kZeroTime;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<Device> FromJSON(const wire::Json& j);
};

// The node's own row as pairing creates it: active, all three times the
// pairing time.
Device NodeDevice(std::string node_device_id, std::string restaurant_id, TimePoint paired_at);

}  // namespace tarvos::pos::domain::device
