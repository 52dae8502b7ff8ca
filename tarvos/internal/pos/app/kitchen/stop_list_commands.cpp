/*
 * Converts the stop-list update command to JSON and back, writes one entry's state as JSON, and
 * maps an outbox status to the sync state shown for the entry. The command's writer and reader
 * share the same keys, so a key renamed in one must be renamed in the other. The mapping depends
 * on nothing but the status text it is given.
 */
#include "tarvos/internal/pos/app/kitchen/stop_list_commands.h"

#include "tarvos/internal/pos/domain/sync/enums.h"

namespace tarvos::pos::app::kitchen {

namespace sync = ::tarvos::pos::domain::sync;

wire::Json UpdateStopListCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  meta.PutFields(j);
  wire::PutOmitEmpty(j, "stop_list_id", stop_list_id);
  wire::PutOmitEmpty(j, "warehouse_id", warehouse_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::PutOptional(j, "available_quantity", available_quantity);
  wire::Put(j, "active", active);
  wire::PutOmitEmpty(j, "reason", reason);
  return j;
}

::platform::Result<UpdateStopListCommand> UpdateStopListCommand::FromJSON(const wire::Json& j) {
  UpdateStopListCommand c;
  wire::Reader r(j, "UpdateStopListCommand");
  c.meta.ReadFields(r);
  r.Field("stop_list_id", c.stop_list_id)
      .Field("warehouse_id", c.warehouse_id)
      .Field("catalog_item_id", c.catalog_item_id)
      .Field("available_quantity", c.available_quantity)
      .Field("active", c.active)
      .Field("reason", c.reason);
  // The chained reads above are not checked one by one; a failure surfaces here, so c must not be
  // used before this line.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

wire::Json StopListState::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::PutOptional(j, "available_quantity", available_quantity);
  wire::Put(j, "source", source);
  wire::PutOptional(j, "reason", reason);
  wire::Put(j, "active", active);
  wire::Put(j, "updated_at", updated_at);
  wire::Put(j, "sync_state", sync_state);
  wire::PutOmitEmpty(j, "outbox_command_id", outbox_command_id);
  wire::PutOmitEmpty(j, "outbox_status", outbox_status);
  wire::PutOmitEmpty(j, "outbox_sequence_no", outbox_sequence_no);
  wire::PutOmitEmpty(j, "outbox_attempts", outbox_attempts);
  wire::PutOptional(j, "sent_at", sent_at);
  wire::PutOptional(j, "next_retry_at", next_retry_at);
  return j;
}

// Text that matches none of the five outbox constants ends as unknown, so a new outbox status
// needs a branch here. The cloud_authority state is not among the results: it belongs to an entry
// that has no outbox row to judge by.
std::string_view StopListSyncState(std::string_view outbox_status) {
  if (outbox_status == sync::kOutboxStatusSent) return kStopListSyncAcknowledged;
  if (outbox_status == sync::kOutboxStatusFailed || outbox_status == sync::kOutboxStatusSuspended) {
    return kStopListSyncProblem;
  }
  if (outbox_status == sync::kOutboxStatusPending || outbox_status == sync::kOutboxStatusProcessing) {
    return kStopListSyncPending;
  }
  return kStopListSyncUnknown;
}

}  // namespace tarvos::pos::app::kitchen
