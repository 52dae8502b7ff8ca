// SyncStatus: the outbox counters shown to operators and read by the cloud
// link. Only rows whose direction is "edge_to_cloud" count. Plain value.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

struct SyncStatus {
  int64_t total = 0;  // sum over all statuses
  int64_t pending = 0;
  int64_t processing = 0;
  int64_t sent = 0;
  int64_t failed = 0;
  int64_t suspended = 0;
  std::optional<int64_t> oldest_pending_sequence_no;  // absent when nothing is pending
  // Highest last_cloud_version of the applied cloud-to-edge sync states; left
  // out of JSON when 0.
  int64_t last_cloud_version = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<SyncStatus> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
