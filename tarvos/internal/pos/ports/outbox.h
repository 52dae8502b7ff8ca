// Ports of the outbox queue, the local event log and the per-stream
// master-data sync state.
#pragma once

#include <span>

#include "tarvos/internal/pos/domain/sync/local_event.h"
#include "tarvos/internal/pos/domain/sync/master_data_sync_state.h"
#include "tarvos/internal/pos/domain/sync/outbox_message.h"
#include "tarvos/internal/pos/domain/sync/sync_status.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace sync = ::tarvos::pos::domain::sync;

class OutboxRepository {
 public:
  virtual ~OutboxRepository() = default;
  // The next rows in sequence order, now "processing" under worker_id's lease.
  virtual Result<std::vector<sync::OutboxMessage>> ClaimPendingOutbox(const Context& ctx, int limit,
                                                                      std::string_view worker_id,
                                                                      std::string_view now) = 0;
  virtual Status CreateOutboxMessage(const Context& ctx, const sync::OutboxMessage& message) = 0;
  virtual Result<sync::OutboxMessage> GetOutboxByCommandID(const Context& ctx, std::string_view command_id) = 0;
  virtual Result<sync::OutboxMessage> GetOutboxByID(const Context& ctx, std::string_view id) = 0;
  virtual Result<sync::SyncStatus> GetSyncStatus(const Context& ctx) = 0;
  // Pending edge-to-cloud rows (those waiting for a retry time too), counted
  // up to up_to: it reads no more index entries than that.
  virtual Result<int64_t> CountPendingOutbox(const Context& ctx, int64_t up_to) = 0;
  virtual Result<std::vector<sync::OutboxMessage>> ListOutbox(const Context& ctx, int limit) = 0;
  virtual Result<std::vector<sync::OutboxMessage>> ListOutboxByCommandType(const Context& ctx,
                                                                           std::string_view event_type,
                                                                           int limit) = 0;
  virtual Status MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error,
                                            const std::optional<std::string>& next_retry_at, std::string_view now,
                                            int max_attempts) = 0;
  virtual Status MarkOutboxSent(const Context& ctx, std::string_view id, std::string_view now) = 0;
  // Every row of ids in one statement; how many rows there were to mark.
  virtual Result<int64_t> MarkOutboxSentMany(const Context& ctx, std::span<const std::string> ids,
                                             std::string_view now) = 0;
  virtual Status SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view error,
                                      std::string_view now) = 0;
  // Whether any lease taken at or before cutoff is still held: a plain read.
  virtual Result<bool> AnyStaleProcessingOutbox(const Context& ctx, std::string_view cutoff) = 0;
  virtual Result<int64_t> ReclaimStaleProcessingOutbox(const Context& ctx, std::string_view cutoff,
                                                       std::string_view now) = 0;
  virtual Result<int64_t> ReleaseProcessingOutbox(const Context& ctx, std::string_view worker_id,
                                                  std::string_view now) = 0;
  virtual Result<int64_t> RetryFailedOutbox(const Context& ctx, std::string_view now) = 0;
};

class LocalEventRepository {
 public:
  virtual ~LocalEventRepository() = default;
  virtual Result<int64_t> CountLocalEvents(const Context& ctx) = 0;
  virtual Status CreateLocalEvent(const Context& ctx, const sync::LocalEvent& event) = 0;
  // Newest first; a blank event type lists every type.
  virtual Result<std::vector<sync::LocalEvent>> ListLocalEvents(const Context& ctx, int limit,
                                                                std::string_view event_type) = 0;
};

class SyncStateRepository {
 public:
  virtual ~SyncStateRepository() = default;
  virtual Result<sync::MasterDataSyncState> GetMasterDataSyncState(const Context& ctx, std::string_view node_device_id,
                                                                   std::string_view stream) = 0;
  virtual Result<std::vector<sync::MasterDataSyncState>> ListMasterDataSyncStates(
      const Context& ctx, std::string_view node_device_id) = 0;
  virtual Status UpsertMasterDataSyncState(const Context& ctx, const sync::MasterDataSyncState& state) = 0;
};

}  // namespace tarvos::pos::ports
