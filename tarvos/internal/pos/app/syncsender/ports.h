// The ports of the sync sender: the application side it drains the outbox
// through, the optional exchange-state side, and the cloud side with its two
// optional capabilities. Also the delivery outcome types the cloud side
// returns. Implementations must be safe to call from the worker's thread while
// requests run on others.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/pos/domain/sync/cloud_package.h"
#include "tarvos/internal/pos/domain/sync/outbox_message.h"
#include "tarvos/internal/pos/domain/sync/sync_exchange.h"
#include "tarvos/internal/pos/domain/sync/sync_status.h"

namespace tarvos::pos::app::syncsender {

namespace sync = ::tarvos::pos::domain::sync;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

// The outbox operations; the facade implements them, each in a transaction of
// its own, so the worker never holds the connection across a cloud call.
class OutboxService {
 public:
  virtual ~OutboxService() = default;
  virtual Result<std::vector<sync::OutboxMessage>> ClaimPendingOutbox(const Context& ctx, int limit,
                                                                      std::string_view locked_by) = 0;
  virtual Result<sync::SyncStatus> GetSyncStatus(const Context& ctx) = 0;
  // The pending count, read no further than up_to: the emergency rule asks
  // it after every iteration, and the full status counts every row the node
  // ever sent. This fallback takes the full status.
  virtual Result<int64_t> CountPendingOutbox(const Context& ctx, int64_t up_to) {
    auto status = GetSyncStatus(ctx);
    if (!status) return std::unexpected(status.error());
    return std::min(status->pending, up_to);
  }
  virtual Status MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error) = 0;
  virtual Status MarkOutboxSent(const Context& ctx, std::string_view id) = 0;
  // Every row of one acknowledged batch; the facade marks them in one
  // transaction (all or none), so a backlog does not cost a transaction per
  // event. This fallback marks them one by one.
  virtual Status MarkOutboxSentMany(const Context& ctx, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      if (auto st = MarkOutboxSent(ctx, id); !st) return st;
    }
    return {};
  }
  virtual Result<int64_t> ReclaimStaleProcessingOutbox(const Context& ctx,
                                                       ::platform::clock::TimePoint stale_before) = 0;
  virtual Result<int64_t> ReleaseProcessingOutbox(const Context& ctx, std::string_view locked_by) = 0;
  virtual Status SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view reason) = 0;
};

// The sync-exchange state: the provisioning identity and stream checkpoints
// the exchange needs, and the apply of the packages it brings back. Without
// it the worker never takes the exchange path.
class ExchangeStateService {
 public:
  virtual ~ExchangeStateService() = default;
  // How many of the packages were applied; the others were skipped as
  // already applied or refused.
  virtual Result<int64_t> ApplySyncExchangeCloudPackages(const Context& ctx,
                                                         const std::vector<sync::CloudPackage>& packages) = 0;
  virtual Result<sync::SyncExchangeState> GetSyncExchangeState(const Context& ctx) = 0;
  virtual Status RefreshSyncExchangeState(const Context& ctx) = 0;
};

// BatchSendStatus.
inline constexpr std::string_view kBatchAccepted = "accepted";
inline constexpr std::string_view kBatchRejected = "rejected";
inline constexpr std::string_view kBatchRetryable = "retryable";

// The cloud's outcome for one outbox row.
struct BatchSendResult {
  std::string outbox_id;
  std::string status;  // kBatch*
  std::string reason;  // empty when accepted
  bool operator==(const BatchSendResult&) const = default;
};

struct SyncExchangeResponse {
  std::string status;  // carried, not acted on
  std::vector<BatchSendResult> edge_acks;
  std::vector<sync::CloudPackage> cloud_packages;
  std::string cloud_app_version;
};

// The detail of an error that sending the same row again cannot cure; the
// error's text is the reason.
class NonRetryableError final : public ::platform::ErrorDetail {
 public:
  explicit NonRetryableError(std::string reason) : reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

inline ::platform::Error NonRetryable(std::string reason) {
  return ::platform::Error(reason).WithDetail(std::make_shared<NonRetryableError>(reason));
}

// The cloud: a single send always, a batch and an exchange when the
// implementation also derives from BatchSender or ExchangeSender.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual Status Send(const Context& ctx, const sync::OutboxMessage& row) = 0;
};

class BatchSender {
 public:
  virtual ~BatchSender() = default;
  virtual Result<std::vector<BatchSendResult>> SendBatch(const Context& ctx,
                                                         const std::vector<sync::OutboxMessage>& rows) = 0;
};

class ExchangeSender {
 public:
  virtual ~ExchangeSender() = default;
  virtual Result<SyncExchangeResponse> Exchange(const Context& ctx, const sync::SyncExchangeRequest& request) = 0;
};

}  // namespace tarvos::pos::app::syncsender
