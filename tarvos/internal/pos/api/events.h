// What the screens' event streams send. Nothing pushes into a stream: each one
// polls two cheap signals (the local event count and the node's master-data
// sync-state rows) and turns the differences into invalidation events, which
// this header computes. Pure functions and values; the handlers that poll and
// write live in events.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/pos/domain/sync/enums.h"
#include "tarvos/internal/pos/domain/sync/local_event.h"
#include "tarvos/internal/pos/domain/sync/master_data_sync_state.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::api {

inline constexpr std::string_view kEventSnapshotRequired = "pos.snapshot.required";
inline constexpr std::string_view kEventSnapshotInvalidate = "pos.snapshot.invalidate";
inline constexpr std::string_view kScopeAll = "all";
inline constexpr std::string_view kScopeStartup = "startup";
inline constexpr std::string_view kHeartbeatFrame = ": heartbeat\n\n";
// A bigger step between two polls is not itemised: the screen reloads all.
inline constexpr int64_t kMaxItemisedEvents = 100;

struct InvalidationEvent {
  std::string id;  // also the frame's id line
  std::string type;
  std::string scope;
  std::string stream;     // the local event's type or the master stream; omitted when empty
  std::string entity_id;  // the local event's aggregate id; omitted when empty
  int64_t revision = 0;   // the local event count; omitted when 0

  ::tarvos::pos::domain::wire::Json ToJSON() const;
};

// "event: <type>\nid: <id>\ndata: <compact JSON>\n\n".
std::string SSEFrame(const InvalidationEvent& event);

struct MasterStreamRevision {
  std::string stream;
  std::string signature;
  bool operator==(const MasterStreamRevision&) const = default;
};
// One entry per sync-state row of the node, in the store's order.
using MasterRevision = std::vector<MasterStreamRevision>;

// "<last cloud version>|<checkpoint>|<last applied>|<status>|<updated at>".
std::string MasterStateSignature(const ::tarvos::pos::domain::sync::MasterDataSyncState& state);
MasterRevision MasterRevisionOf(const std::vector<::tarvos::pos::domain::sync::MasterDataSyncState>& states);

// Streams of current, in its order, that previous lacks or signs differently.
// A stream gone from current is not reported.
std::vector<std::string> ChangedStreams(const MasterRevision& previous, const MasterRevision& current);

std::vector<std::string_view> ScopesForLocalEvent(std::string_view event_type);
std::vector<std::string_view> ScopesForMasterStream(std::string_view stream);
// True when a changed stream touches the start-up data ("startup" or "all").
bool MasterStreamsRequireStartup(const std::vector<std::string>& streams);

// The system stream's ids: local time in RFC 3339 with up to nine fraction
// digits and the zone's offset ("Z" for UTC), then ":startup".
std::string FormatRFC3339WithOffset(::platform::clock::TimePoint t, std::chrono::seconds utc_offset);
std::string StartupEventID(::platform::clock::TimePoint now);
InvalidationEvent StartupEvent(::platform::clock::TimePoint now);

// The UI stream's first event, and the one that replaces itemised events.
InvalidationEvent SnapshotEvent(int64_t revision);

// What the UI stream last saw.
struct UIObservation {
  int64_t count = 0;
  MasterRevision master;
};

// Reads the newest n local events of every type, newest first.
using NewestLocalEvents =
    std::function<::platform::Result<std::vector<::tarvos::pos::domain::sync::LocalEvent>>(int64_t n)>;

// The events of one UI poll that observed current after previous, in sending
// order; empty when nothing changed. nullopt when the new local events could
// not be listed: the stream keeps previous so the next poll tries again.
std::optional<std::vector<InvalidationEvent>> UITickEvents(const UIObservation& previous,
                                                          const UIObservation& current,
                                                          const NewestLocalEvents& newest);

}  // namespace tarvos::pos::api
