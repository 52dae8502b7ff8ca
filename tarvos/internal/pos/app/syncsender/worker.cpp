/*
 * Drains the outbox to the cloud in a loop of rounds. Each round reclaims stale claims, claims a
 * batch, suspends rows that may not go up, and sends the rest by exchange, batch or single send,
 * whichever the sender and the provisioning state allow. The loop then repeats at once for a due
 * pull or a large backlog, or waits for a delay that grows with consecutive failures. The counters
 * and pull flags are plain members handed from one step to the next, and the claims still held
 * under the worker id are released when the loop ends.
 */
#include "tarvos/internal/pos/app/syncsender/worker.h"

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/syncsender/ack.h"
#include "tarvos/internal/pos/app/syncsender/log.h"

namespace tarvos::pos::app::syncsender {

using ::platform::Error;
using ::platform::Fail;
using internal::Fields;
using internal::RowData;
using internal::RowFields;
namespace clock = ::platform::clock;
namespace logging = ::tarvos::platform::logging;
using namespace std::chrono_literals;

namespace {

constexpr Duration kShutdownReleaseTimeout = 5s;
// Limits the backoff factor to 64 and keeps the shifts in NextPollDelay well inside 64 bits,
// however long an outage lasts.
constexpr int kMaxBackoffExponent = 6;

bool Canceled(const Status& st) { return !st && st.error().Is(::platform::kCanceled); }

}  // namespace

// Gives the context for recording what happened to rows. It ignores the caller's cancellation,
// since a write made after a stop would otherwise be refused and the rows would stay claimed.
// While the caller is still running there is no added limit; once it is done, the write gets five
// seconds so that it cannot hold up the shutdown.
Context Worker::OutcomeContext(const Context& ctx) {
  Context detached = ctx.WithoutCancel();
  if (!ctx.Done()) return detached;
  return Context::WithTimeout(detached, kShutdownReleaseTimeout).first;
}

// Values below the lowest sensible one count as unset, so a batch size of 0 becomes 25. Jitter and
// the emergency threshold are different: zero is valid there and turns the feature off, so
// negatives become 0. A blank worker id gets the current time as a suffix, because claims are
// released by that id and two workers should not share one.
Config WithDefaults(Config c, int64_t now_ns) {
  if (::platform::text::IsBlank(c.worker_id)) c.worker_id = "pos-sync-sender-" + std::to_string(now_ns);
  if (c.batch_size < 1) c.batch_size = 25;
  if (c.poll_interval < 1ns) c.poll_interval = 2s;
  if (c.poll_jitter < 0ns) c.poll_jitter = 0ns;
  if (c.cloud_pull_interval < 1ns) c.cloud_pull_interval = 30s;
  if (c.max_backoff < 1ns) c.max_backoff = 5min;
  if (c.reclaim_after < 1ns) c.reclaim_after = 5min;
  if (c.send_timeout < 1ns) c.send_timeout = 10s;
  if (c.emergency_pending_threshold < 0) c.emergency_pending_threshold = 0;
  if (c.cloud_package_burst_threshold < 1) c.cloud_package_burst_threshold = 1;
  return c;
}

// The service, the sender and the exchange state are not owned and must outlive the worker; a null
// exchange state rules out the exchange path. Empty seams are replaced by the real clock, sleep
// and steady time.
Worker::Worker(OutboxService& service, ExchangeStateService* exchange_state, Sender& sender, Config config,
               std::shared_ptr<logging::Logger> logger, Seams seams)
    : service_(service),
      exchange_state_(exchange_state),
      sender_(sender),
      logger_(logger ? std::move(logger) : logging::Default()),
      clock_(seams.clock ? std::move(seams.clock) : std::make_shared<clock::SystemClock>()),
      wait_(seams.wait ? std::move(seams.wait) : [](const Context& ctx, Duration d) { return ctx.Sleep(d); }),
      steady_(seams.steady ? std::move(seams.steady) : [] { return std::chrono::steady_clock::now(); }),
      random_(std::random_device{}()) {
  // Runs in the body because the generated worker id needs clock_, which must be set by then.
  config_ = WithDefaults(std::move(config), static_cast<int64_t>(clock_->Now().time_since_epoch().count()));
}

void Worker::Run(const Context& ctx) {
  logging::Log(Log(), logging::Level::kInfo, "POS sync sender started", Fields("worker.start", "success"),
               {{"worker_id", config_.worker_id}, {"batch_size", config_.batch_size}});
  while (true) {
    // Cleared before each round, so an exchange answered earlier cannot keep a pull request alive
    // in a round that never got that far.
    exchange_answered_ = false;
    Status result = RunOnce(ctx);
    RecordIterationResult(result);
    if (ctx.Done()) break;
    // A due pull that this iteration could not serve (it failed before the
    // exchange, or the exchange path is gone) is dropped, or the loop would
    // run without pause; an answered exchange served it, whatever its acks.
    if (force_cloud_pull_ && !exchange_answered_) force_cloud_pull_ = false;
    // Caps the pulls made back to back. After kMaxImmediatePulls of them the request is dropped
    // and the loop moves on to the emergency check and the wait, so a cloud that always has more
    // to give cannot keep it from pausing.
    if (force_cloud_pull_ && immediate_pulls_ >= kMaxImmediatePulls) force_cloud_pull_ = false;
    if (force_cloud_pull_) {
      ++immediate_pulls_;
      continue;
    }
    if (ShouldRunEmergency(ctx)) continue;
    // Reset only just before a wait; an emergency round leaves the count as it is, so the cap
    // spans such rounds too.
    immediate_pulls_ = 0;
    if (!wait_(ctx, NextPollDelay())) break;
  }
  ReleaseAtShutdown();
}

void Worker::ReleaseAtShutdown() {
  // Starts from a fresh background context, as the one given to Run is usually cancelled by now
  // and would make the release fail at once.
  auto [release_ctx, done] = Context::WithTimeout(Context::Background(), kShutdownReleaseTimeout);
  auto released = service_.ReleaseProcessingOutbox(release_ctx, config_.worker_id);
  done();
  if (!released) {
    logging::Log(Log(), logging::Level::kWarn, "POS sync sender failed to release locks during shutdown",
                 Fields("worker.release_shutdown_locks", "rejected", "LOCK_RELEASE_FAILED"),
                 {{"worker_id", config_.worker_id}, {"error", released.error()}});
  } else if (*released > 0) {
    logging::Log(Log(), logging::Level::kInfo, "POS sync sender released processing locks during shutdown",
                 Fields("worker.release_shutdown_locks", "success"),
                 {{"worker_id", config_.worker_id}, {"released", *released}});
  }
  logging::Log(Log(), logging::Level::kInfo, "POS sync sender stopped", Fields("worker.stop", "success"),
               {{"worker_id", config_.worker_id}});
}

// Ends a round cut short by its context: the claims go back so that other rounds can take them
// without waiting for the lease to age. A failed release is only logged, because the stale reclaim
// picks those rows up later. The result is the context's own error, so RecordIterationResult can
// tell a cancellation from a failure.
Status Worker::Stopped(const Context& ctx) {
  auto released = service_.ReleaseProcessingOutbox(OutcomeContext(ctx), config_.worker_id);
  if (!released) {
    logging::Log(Log(), logging::Level::kWarn, "POS sync sender failed to release locks of a stopped iteration",
                 Fields("worker.release_stopped_locks", "rejected", "LOCK_RELEASE_FAILED"),
                 {{"worker_id", config_.worker_id}, {"error", released.error()}});
  }
  return Fail(ctx.Err().value_or(Error(::platform::kCanceled)));
}

Status Worker::RunOnce(const Context& ctx) {
  logging::Log(Log(), logging::Level::kTrace, "POS sync sender reclaim step", Fields("reclaim.stale_processing", "attempt"),
               {{"worker_id", config_.worker_id},
                {"reclaim_after_ms", static_cast<int64_t>(
                                         std::chrono::duration_cast<std::chrono::milliseconds>(config_.reclaim_after).count())}});
  // Claims older than the cutoff return to the queue before new ones are taken. With five minutes
  // and a clock at 10:00, the cutoff is 09:55. The age must exceed the longest normal send, or
  // rows still being sent would be claimed again.
  if (auto reclaimed = service_.ReclaimStaleProcessingOutbox(ctx, clock_->Now() - config_.reclaim_after); !reclaimed) {
    return Fail(Error::Wrap(reclaimed.error(), "reclaim stale outbox: "));
  }

  logging::Log(Log(), logging::Level::kTrace, "POS sync sender claim step", Fields("claim.pending_batch", "attempt"),
               {{"worker_id", config_.worker_id}, {"batch_size", config_.batch_size}});
  // Clamped before the cast, since a larger configured value could turn negative as an int.
  auto claimed = service_.ClaimPendingOutbox(ctx, static_cast<int>(std::min<int64_t>(config_.batch_size, INT32_MAX)),
                                             config_.worker_id);
  if (!claimed) return Fail(Error::Wrap(claimed.error(), "claim pending outbox: "));
  // Taken before the direction filter, so rows about to be suspended count as well;
  // ShouldRunEmergency reads it after the round.
  last_claimed_count_ = static_cast<int64_t>(claimed->size());
  logging::DataLogFields claim_data;
  static_cast<logging::LogFields&>(claim_data) = Fields("claim.pending_batch", "success");
  claim_data.data_object = "pos_sync_outbox";
  claim_data.data_direction = "write";
  logging::LogData(Log(), logging::Level::kDebug, "POS sync sender claimed pending batch", claim_data,
                   {{"worker_id", config_.worker_id}, {"claimed_count", last_claimed_count_}});

  std::vector<sync::OutboxMessage> kept;
  // Asked once per round, which spares building the log fields for each row when tracing is off.
  const bool trace_rows = Log()->Enabled(logging::Level::kTrace);
  for (const auto& row : *claimed) {
    if (trace_rows) {
      logging::LogData(Log(), logging::Level::kTrace, "POS sync sender process message",
                       RowData(row, "message.process", "attempt", "read"),
                       {{"worker_id", config_.worker_id},
                        {"sequence_no", row.sequence_no},
                        {"event_type", row.command_type}});
    }
    // Kept rows go back too; suspended ones stay suspended.
    if (ctx.Done()) return Stopped(ctx);
    // An empty reason means the row may go to the cloud; any other text is stored with the
    // suspended row.
    std::string reason = BlockedDirectionReason(row);
    if (reason.empty()) {
      kept.push_back(row);
      continue;
    }
    if (auto st = service_.SuspendOutboxMessage(ctx, row.id, reason); !st) {
      return Fail(Error::Wrap(st.error(), "suspend wrong-direction outbox " + row.id + ": "));
    }
    logging::Log(Log(), logging::Level::kWarn, "POS sync sender suspended outbox message",
                 RowFields(row, "message.suspend", "rejected", "SYNC_DIRECTION_BLOCKED"),
                 {{"outbox_id", row.id}, {"sequence_no", row.sequence_no}, {"event_type", row.command_type},
                  {"reason", reason}});
  }

  // The exchange needs both halves: a sender that also implements ExchangeSender and a state
  // service. If either is absent, the rows go by batch or single send below.
  if (auto* exchange = dynamic_cast<ExchangeSender*>(&sender_); exchange && exchange_state_) {
    // A failed refresh is only a warning, because the state read next may still hold a usable
    // identity from before.
    if (auto refreshed = exchange_state_->RefreshSyncExchangeState(ctx); !refreshed) {
      logging::Log(Log(), logging::Level::kWarn, "POS sync sender provisioning refresh failed",
                   Fields("exchange.refresh_state", "rejected", "SYNC_EXCHANGE_STATE_REFRESH_FAILED"),
                   {{"worker_id", config_.worker_id}, {"error", refreshed.error()}});
    }
    auto state = exchange_state_->GetSyncExchangeState(ctx);
    if (!state) return Fail(Error::Wrap(state.error(), "get sync exchange state: "));
    // Without a device id and a token the node cannot take part in an exchange, so control falls
    // through to the plain sends.
    if (!state->node_device_id.empty() && !state->auth_token.empty()) {
      // Rows to send justify an exchange at any time. The pull interval is asked only when there
      // are none, and the short circuit matters: AllowEmptyExchangePull changes the pull state
      // when it says yes.
      if (kept.empty() && !AllowEmptyExchangePull(steady_())) return {};
      return SendExchange(ctx, *exchange, kept, *state);
    }
  }
  if (kept.empty()) return {};
  // A single row gains nothing from a batch, so it takes the single send even when the sender
  // offers both.
  if (auto* batch = dynamic_cast<BatchSender*>(&sender_); batch && kept.size() > 1) return SendBatch(ctx, *batch, kept);
  return SendSingles(ctx, kept);
}

void Worker::RecordIterationResult(const Status& result) {
  if (result) {
    consecutive_failures_ = 0;
    return;
  }
  // A cancelled round says nothing about the cloud, so it neither raises the failure count nor
  // resets it.
  if (Canceled(result)) return;
  ++consecutive_failures_;
  logging::Log(Log(), logging::Level::kWarn, "POS sync sender iteration failed",
               Fields("iteration.run_once", "rejected", "ITERATION_FAILED"),
               {{"worker_id", config_.worker_id}, {"error", result.error()},
                {"consecutive_failures", static_cast<int64_t>(consecutive_failures_)}});
}

// After a success this is the plain interval; after failures it doubles per failure up to the cap.
// With 2s and a cap of 5min, one failure gives 4s and six or more give 128s. With 10s, four
// failures give 160s, while at five the check compares 10s with 300s / 32 = 9.375s and the cap
// applies.
Duration Worker::NextPollDelay() {
  if (consecutive_failures_ <= 0) return config_.poll_interval;
  int exponent = std::min(consecutive_failures_, kMaxBackoffExponent);
  Duration delay = config_.max_backoff;
  // Overflow-safe: the product is compared before it is formed.
  if (config_.poll_interval.count() <= config_.max_backoff.count() >> exponent) {
    delay = config_.poll_interval * (int64_t{1} << exponent);
  }
  if (config_.poll_jitter > 0ns) {
    // The distribution includes both ends, hence the minus one; the guard above keeps the range
    // from becoming 0 to -1. Jitter is added after the cap, so the delay can go slightly past
    // max_backoff.
    std::uniform_int_distribution<int64_t> jitter(0, config_.poll_jitter.count() - 1);
    delay += Duration(jitter(random_));
  }
  return delay;
}

bool Worker::ShouldRunEmergency(const Context& ctx) {
  // A round that claimed nothing must not ask for another at once: rows can be pending without
  // being claimable yet, and the loop would spin on them.
  if (config_.emergency_pending_threshold <= 0 || last_claimed_count_ == 0 || ctx.Done()) return false;
  // Counted only up to the threshold: whether it is reached is all the rule asks.
  auto pending = service_.CountPendingOutbox(ctx, config_.emergency_pending_threshold);
  if (!pending) {
    logging::Log(Log(), logging::Level::kWarn, "POS sync sender failed to inspect sync status",
                 Fields("status.inspect", "rejected", "SYNC_STATUS_FAILED"),
                 {{"worker_id", config_.worker_id}, {"error", pending.error()}});
    // An unknown backlog counts as a small one, so the loop falls back to its normal wait.
    return false;
  }
  if (*pending < config_.emergency_pending_threshold) return false;
  logging::Log(Log(), logging::Level::kInfo, "POS sync sender emergency iteration requested",
               Fields("iteration.emergency", "attempt"),
               {{"worker_id", config_.worker_id}, {"pending_count", *pending},
                {"threshold", config_.emergency_pending_threshold}});
  return true;
}

// Decides whether a round without rows may contact the cloud, and records the pull when it says
// yes. A forced request is used up here and skips the interval; the first call is allowed as well.
// With 30s and a last pull at second 100, second 129 is refused and 130 allowed. The time is noted
// before the exchange runs, so a failed pull also starts a new interval. Steady time keeps wall
// clock changes from affecting the pace.
bool Worker::AllowEmptyExchangePull(SteadyTime now) {
  if (force_cloud_pull_) {
    force_cloud_pull_ = false;
    last_cloud_pull_at_ = now;
    return true;
  }
  if (!last_cloud_pull_at_) {
    last_cloud_pull_at_ = now;
    return true;
  }
  if (now - *last_cloud_pull_at_ < config_.cloud_pull_interval) return false;
  last_cloud_pull_at_ = now;
  return true;
}

}  // namespace tarvos::pos::app::syncsender
