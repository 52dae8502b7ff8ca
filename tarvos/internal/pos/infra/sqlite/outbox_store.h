// The outbox area of the store: the queue table every committed domain event
// waits in, in one global sequence, until the cloud link has sent it. The
// queue operations are single statements, so two claims on the one
// connection never take the same row. The store reads no clock: every time it
// writes or compares arrives as stored time text. Stateless beyond the
// handle; thread-safe as the handle is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::infra::sqlite {

// Hands queued messages to a sender and records what became of each one. A message enters through
// CreateOutboxMessage, a claim leases it to a named worker, and a mark by id then records it as
// sent, puts it back with a retry time, or suspends it. Release and reclaim return leases whose
// worker stops or goes quiet, and RetryFailedOutbox puts given-up rows back in the queue. A claim
// has to be followed by one of these, because a leased row holds back the rows behind it.
// StoreBase is a protected base, so callers reach the store as an OutboxRepository and not through
// the base's own helpers.
class OutboxStore : public ports::OutboxRepository, protected StoreBase {
 public:
  // Takes the handle by reference, so ownership stays with the caller, and explicit keeps a
  // Database from turning into a store unasked. The results of the write methods differ in kind.
  // Those that name one row return a Status and report not found when the id matches nothing,
  // while those that touch a set of rows return a count, and a release for a worker without leases
  // gives 0 and no error. A caller that must know whether a bulk call did something therefore has
  // to read the number.
  explicit OutboxStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<std::vector<domain::sync::OutboxMessage>> ClaimPendingOutbox(const Context& ctx, int limit,
                                                                                  std::string_view worker_id,
                                                                                  std::string_view now) override;
  ::platform::Status CreateOutboxMessage(const Context& ctx, const domain::sync::OutboxMessage& message) override;
  ::platform::Result<domain::sync::OutboxMessage> GetOutboxByCommandID(const Context& ctx,
                                                                       std::string_view command_id) override;
  ::platform::Result<domain::sync::OutboxMessage> GetOutboxByID(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::sync::SyncStatus> GetSyncStatus(const Context& ctx) override;
  ::platform::Result<int64_t> CountPendingOutbox(const Context& ctx, int64_t up_to) override;
  ::platform::Result<std::vector<domain::sync::OutboxMessage>> ListOutbox(const Context& ctx, int limit) override;
  ::platform::Result<std::vector<domain::sync::OutboxMessage>> ListOutboxByCommandType(const Context& ctx,
                                                                                       std::string_view event_type,
                                                                                       int limit) override;
  ::platform::Status MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error,
                                                const std::optional<std::string>& next_retry_at,
                                                std::string_view now, int max_attempts) override;
  ::platform::Status MarkOutboxSent(const Context& ctx, std::string_view id, std::string_view now) override;
  ::platform::Result<int64_t> MarkOutboxSentMany(const Context& ctx, std::span<const std::string> ids,
                                                 std::string_view now) override;
  ::platform::Status SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view error,
                                          std::string_view now) override;
  ::platform::Result<bool> AnyStaleProcessingOutbox(const Context& ctx, std::string_view cutoff) override;
  ::platform::Result<int64_t> ReclaimStaleProcessingOutbox(const Context& ctx, std::string_view cutoff,
                                                           std::string_view now) override;
  ::platform::Result<int64_t> ReleaseProcessingOutbox(const Context& ctx, std::string_view worker_id,
                                                      std::string_view now) override;
  ::platform::Result<int64_t> RetryFailedOutbox(const Context& ctx, std::string_view now) override;

 private:
  ::platform::Result<std::vector<domain::sync::OutboxMessage>> List(const Context& ctx, std::string_view sql,
                                                                    std::initializer_list<::platform::sqlite::Arg> args);
  ::platform::Status UpdateByID(const Context& ctx, std::string_view sql,
                                std::initializer_list<::platform::sqlite::Arg> args);
  ::platform::Result<int64_t> UpdateCount(const Context& ctx, std::string_view sql,
                                          std::initializer_list<::platform::sqlite::Arg> args);
};

}  // namespace tarvos::pos::infra::sqlite
