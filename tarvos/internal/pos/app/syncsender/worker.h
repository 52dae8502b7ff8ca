// The sync sender: the one background task that drains the outbox towards
// the cloud and, on the same occasions, pulls master data back. Each
// iteration returns stale leases, claims a batch under its own lease, suspends
// rows that may not leave the node, and delivers the rest by exchange, batch
// or single sends; between iterations it waits, longer after failures. A
// Worker belongs to the one thread that runs it; nothing in it is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/app/syncsender/ports.h"

namespace tarvos::pos::app::syncsender {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// The most iterations in a row that a burst of packages starts at once; then
// the loop waits its normal delay, so a cloud that keeps offering packages
// cannot hold the shared connection.
inline constexpr int kMaxImmediatePulls = 3;

struct Config {
  std::string worker_id{};
  int64_t batch_size = 0;
  Duration poll_interval{};
  Duration poll_jitter{};  // exclusive bound of the random part of a backoff
  Duration cloud_pull_interval{};
  Duration reclaim_after{};
  Duration send_timeout{};
  Duration max_backoff{};
  int64_t emergency_pending_threshold = 0;  // 0: off
  int64_t cloud_package_burst_threshold = 0;
  std::string app_version{};
  std::function<void(const std::string&)> on_cloud_app_version{};  // may be empty
};

// The settings after the worker's own defaults; now_ns names a blank worker id.
Config WithDefaults(Config config, int64_t now_ns);

// What tests replace: the time source, the steady clock that paces the pure
// pulls (a stepped wall clock must not stop them) and the wait between
// iterations (false when the context ended first). Empty members take the
// system's.
struct Seams {
  std::shared_ptr<const ::platform::clock::Clock> clock;
  std::function<bool(const Context&, Duration)> wait;
  std::function<SteadyTime()> steady{};
};

class Worker {
 public:
  // exchange_state may be null: the exchange path is then never taken. A null
  // logger is the process logger. service, exchange_state and sender outlive
  // the worker.
  Worker(OutboxService& service, ExchangeStateService* exchange_state, Sender& sender, Config config,
         std::shared_ptr<::tarvos::platform::logging::Logger> logger = nullptr, Seams seams = {});

  // Iterations until ctx ends, then the leases go back to pending.
  void Run(const Context& ctx);
  Status RunOnce(const Context& ctx);

  const Config& Settings() const { return config_; }
  // The loop's inner steps, visible to tests.
  void RecordIterationResult(const Status& result);
  Duration NextPollDelay();
  bool ShouldRunEmergency(const Context& ctx);
  bool AllowEmptyExchangePull(SteadyTime now);
  bool ForceCloudPull() const { return force_cloud_pull_; }
  int ConsecutiveFailures() const { return consecutive_failures_; }

 private:
  Status SendSingles(const Context& ctx, const std::vector<sync::OutboxMessage>& rows);
  Status SendBatch(const Context& ctx, BatchSender& batch, const std::vector<sync::OutboxMessage>& rows);
  Status SendExchange(const Context& ctx, ExchangeSender& exchange, const std::vector<sync::OutboxMessage>& rows,
                      const sync::SyncExchangeState& state);
  Status ProcessBatchResults(const Context& ctx, const std::vector<sync::OutboxMessage>& rows,
                             const std::vector<BatchSendResult>& results);
  // Every row marked retryable with one error; what stops on a mark failure.
  Status MarkAllRetryable(const Context& ctx, const std::vector<sync::OutboxMessage>& rows, std::string_view error,
                          std::string_view prefix);
  void ReleaseAtShutdown();
  // The stop cut the iteration short: its leases go back at once, on a
  // context of their own, with no attempt counted; the cancellation.
  Status Stopped(const Context& ctx);
  // Where the outcome of a send is written: the stop must not cut it short,
  // or the rows would stay processing until a reclaim. Detached from the
  // cancellation; once the stop has come, bounded as the release at
  // shutdown is.
  static Context OutcomeContext(const Context& ctx);
  const ::tarvos::platform::logging::Logger* Log() const { return logger_.get(); }

  OutboxService& service_;
  ExchangeStateService* exchange_state_;
  Sender& sender_;
  Config config_;
  std::shared_ptr<::tarvos::platform::logging::Logger> logger_;
  std::shared_ptr<const ::platform::clock::Clock> clock_;
  std::function<bool(const Context&, Duration)> wait_;
  std::function<SteadyTime()> steady_;
  std::mt19937_64 random_;

  std::optional<SteadyTime> last_cloud_pull_at_;
  bool force_cloud_pull_ = false;
  int immediate_pulls_ = 0;  // iterations started at once for a burst since the last wait
  bool exchange_answered_ = false;  // this iteration's exchange got an answer
  int64_t last_claimed_count_ = 0;
  int consecutive_failures_ = 0;
};

}  // namespace tarvos::pos::app::syncsender
