// The records of one sync exchange with the cloud: the edge events sent up,
// the per-stream checkpoints, the request body, and the state the facade hands
// the sync worker before an exchange. The credentials token never enters a
// JSON body: it travels only as the bearer credential. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

inline constexpr std::string_view kSyncExchangeProtocolVersion = "sync_exchange.v1";

struct SyncExchangeEdgeEvent {
  std::string client_item_id;  // the outbox row id; the cloud echoes it
  wire::RawJSON payload;       // the row's envelope

  wire::Json ToJSON() const;
  static ::platform::Result<SyncExchangeEdgeEvent> FromJSON(const wire::Json& j);
};

struct SyncExchangeStreamRequest {
  std::string stream_name;
  int64_t last_cloud_version = 0;  // 0 when the node holds nothing for the stream
  std::string checkpoint_token;    // left out of JSON when empty

  wire::Json ToJSON() const;
  static ::platform::Result<SyncExchangeStreamRequest> FromJSON(const wire::Json& j);
};

struct SyncExchangeRequest {
  std::string protocol_version;  // kSyncExchangeProtocolVersion
  std::string node_device_id;
  std::string restaurant_id;
  std::string auth_token;  // never serialised, never decoded
  std::vector<SyncExchangeEdgeEvent> edge_events;  // "[]" for a pure pull
  std::vector<SyncExchangeStreamRequest> streams;
  std::string edge_app_version;  // left out of JSON when empty

  wire::Json ToJSON() const;
  static ::platform::Result<SyncExchangeRequest> FromJSON(const wire::Json& j);
};

// What the sync worker needs before an exchange; never serialised.
struct SyncExchangeState {
  std::string node_device_id;
  std::string restaurant_id;  // may be empty
  std::string auth_token;
  // One per master-data stream in kMasterDataStreams order, or empty while
  // the node is not provisioned.
  std::vector<SyncExchangeStreamRequest> streams;
};

}  // namespace tarvos::pos::domain::sync
