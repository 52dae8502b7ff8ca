// The stop-list commands of the kitchen and the state of one entry as a
// screen sees it: the entry with how far its last local change has
// travelled to the cloud.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace wire = ::tarvos::pos::domain::wire;

struct UpdateStopListCommand {
  shared::CommandMeta meta;
  std::string stop_list_id;  // blank: a new id
  std::string warehouse_id;  // blank: the restaurant's default warehouse
  std::string catalog_item_id;
  std::optional<double> available_quantity;  // absent: none left
  bool active = false;                       // false lifts the stop
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<UpdateStopListCommand> FromJSON(const wire::Json& j);
};

struct ListStopListStateCommand {
  shared::CommandMeta meta;
};

// Sync states of an entry.
inline constexpr std::string_view kStopListSyncCloudAuthority = "cloud_authority";
inline constexpr std::string_view kStopListSyncUnknown = "unknown";
inline constexpr std::string_view kStopListSyncPending = "pending";
inline constexpr std::string_view kStopListSyncAcknowledged = "acknowledged";
inline constexpr std::string_view kStopListSyncProblem = "problem";

struct StopListState {
  std::string id;
  std::string catalog_item_id;
  std::optional<double> available_quantity;
  std::string source;
  std::optional<std::string> reason;
  bool active = false;
  wire::TimePoint updated_at = ::platform::clock::kZeroTime;
  std::string sync_state;
  // Of the entry's last "StopListUpdated" outbox row; empty without one.
  std::string outbox_command_id;
  std::string outbox_status;
  int64_t outbox_sequence_no = 0;
  int64_t outbox_attempts = 0;
  std::optional<wire::TimePoint> sent_at;
  std::optional<wire::TimePoint> next_retry_at;

  wire::Json ToJSON() const;
};

// The sync state an outbox row's status gives its entry.
std::string_view StopListSyncState(std::string_view outbox_status);

}  // namespace tarvos::pos::app::kitchen
