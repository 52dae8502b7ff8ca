// Every operation on the outbox queue after a row was written: the lease-based
// claim, release, reclaim and marks of the sync worker, and the list, status
// and retry operations of operators. Each change is one transaction of its own.
// Stateless; shared by every request and the sync worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/clock/clock.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::shared {

namespace sync = ::tarvos::pos::domain::sync;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

inline constexpr int kOutboxMaxAttempts = 20;

// 60 s doubling per failure, at most 30 minutes; failure counts from 1.
std::chrono::seconds OutboxRetryDelay(int failure);

class OutboxService {
 public:
  OutboxService(::tarvos::pos::ports::OutboxRepository& repo, ::tarvos::pos::ports::StaffRepository& staff,
                ::tarvos::platform::tx::Manager& tx, const ::platform::clock::Clock& clock)
      : repo_(repo), staff_(staff), tx_(tx), clock_(clock) {}

  Result<std::vector<sync::OutboxMessage>> ClaimPendingOutbox(const Context& ctx, int limit,
                                                              std::string_view worker_id);
  Result<int64_t> ReclaimStaleProcessingOutbox(const Context& ctx, ::platform::clock::TimePoint cutoff);
  Result<int64_t> ReleaseProcessingOutbox(const Context& ctx, std::string_view worker_id);
  Status MarkOutboxSent(const Context& ctx, std::string_view id);
  // The rows of one acknowledged batch in one transaction: all or none.
  Status MarkOutboxSentMany(const Context& ctx, const std::vector<std::string>& ids);
  Status MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error);
  Status SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view reason);
  Result<sync::SyncStatus> GetSyncStatus(const Context& ctx);
  Result<int64_t> CountPendingOutbox(const Context& ctx, int64_t up_to);
  Result<std::vector<sync::OutboxMessage>> ListOutbox(const Context& ctx, int limit);
  Result<int64_t> RetryFailedOutbox(const Context& ctx);

  Result<std::vector<sync::OutboxMessage>> ListOutboxAsOperator(const Context& ctx, int limit,
                                                                const CommandMeta& meta);
  Result<sync::SyncStatus> GetSyncStatusAsOperator(const Context& ctx, const CommandMeta& meta);
  Result<int64_t> RetryFailedOutboxAsOperator(const Context& ctx, const CommandMeta& meta);

 private:
  std::string Now() const;

  ::tarvos::pos::ports::OutboxRepository& repo_;
  ::tarvos::pos::ports::StaffRepository& staff_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::shared
