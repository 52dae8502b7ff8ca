// Client devices: the terminals and screens that logged in through this node,
// one row per (node device, client device) pair. Pure values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::device {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// ClientDeviceStatus: every row is created active; last-seen updates touch
// only active rows.
inline constexpr std::string_view kClientDeviceStatusActive = "active";

struct ClientDevice {
  std::string id;
  std::string restaurant_id;
  std::string node_device_id;
  std::string client_device_id;  // the terminal's own id, as it sends it
  std::string status;
  TimePoint first_seen_at = kZeroTime;  // first PIN login from it
  TimePoint last_seen_at = kZeroTime;   // last login or session read
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<ClientDevice> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::device
