// Master-data synchronisation bookkeeping: the per node and stream checkpoint
// (one row per node device id and stream) and the sync values handed with
// every master-record upsert. Times here are stored texts, passed on as they
// came. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

// MasterDataSyncState.status.
inline constexpr std::string_view kSyncStateApplied = "applied";  // the last package applied
inline constexpr std::string_view kSyncStateFailed = "failed";    // a package was refused

struct MasterDataSyncState {
  std::string id;
  std::optional<std::string> restaurant_id;
  std::string node_device_id;
  std::string stream_name;  // kStream*; a name outside the list is kept as it came
  std::string direction;    // always "cloud_to_edge" when written
  std::string sync_mode;    // kSyncMode*
  std::optional<std::string> checkpoint_token;  // the cloud's opaque checkpoint
  int64_t last_cloud_version = 0;
  std::optional<std::string> last_cloud_updated_at;
  std::optional<std::string> last_applied_at;
  std::string status;  // kSyncStateApplied or kSyncStateFailed
  std::optional<std::string> last_error;
  std::string created_at;
  std::string updated_at;

  wire::Json ToJSON() const;
  static ::platform::Result<MasterDataSyncState> FromJSON(const wire::Json& j);
};

// Handed with every master-data upsert; never serialised.
struct MasterRecordSyncMeta {
  int64_t cloud_version = 0;
  std::optional<std::string> cloud_updated_at;
  std::optional<std::string> cloud_deleted_at;  // stored in the row's cloud_deleted_at
  std::string last_synced_at;                   // time text of the apply
};

}  // namespace tarvos::pos::domain::sync
