// CloudPackage: one master-data package received from the cloud in a sync
// exchange, passed on unchanged and in the order received. The body stays raw
// JSON until master data decodes it. Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

// The full-snapshot reasons master data accepts.
inline constexpr std::string_view kFullSnapshotReasonTerminalRestaurantChanged = "terminal_restaurant_changed";
inline constexpr std::string_view kFullSnapshotReasonNodeRoleChanged = "node_role_changed";

struct CloudPackage {
  std::string stream_name;
  std::string node_device_id;  // left out of JSON when empty
  std::string restaurant_id;   // left out of JSON when empty
  std::string sync_mode;
  std::string full_snapshot_reason;  // left out of JSON when empty
  int64_t cloud_version = 0;
  std::string checkpoint_token;  // left out of JSON when empty
  std::string cloud_updated_at;  // left out of JSON when empty
  wire::RawJSON payload_json;    // the master-data package body

  wire::Json ToJSON() const;
  static ::platform::Result<CloudPackage> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
