// DirectionForOutbox: decides when an outbox row is written whether its event
// leaves the node. Called by the outbox writer for every event and by the
// store for a row that arrives without a direction. Pure; thread-safe.
#pragma once

#include <string_view>

namespace tarvos::pos::domain::sync {

// "edge_to_cloud" for an "edge_device" event of one of the forty types the
// cloud accepts; "cloud_to_edge" for a "cloud_sync" origin or a master-data
// aggregate; "local_only" otherwise. All texts compared exactly. Returns one of
// the kSyncDirection constants. Never fails.
std::string_view DirectionForOutbox(std::string_view origin, std::string_view aggregate_type,
                                    std::string_view event_type);

// Whether the cloud takes events of this type from the node (exact match).
bool IsEdgeToCloudEventType(std::string_view event_type);

}  // namespace tarvos::pos::domain::sync
