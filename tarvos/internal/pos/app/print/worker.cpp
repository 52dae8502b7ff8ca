/*
 * Drives the print job processor from a polling loop that blocks its caller until the context is
 * done. Run first releases claims left under its worker id, then calls RunOnce at most once per
 * poll interval, and RunOnce hands a single step to the processor under a time limit. Failures of
 * either are logged and do not end the loop.
 */
#include "tarvos/internal/pos/app/print/worker.h"

#include <condition_variable>
#include <mutex>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"

namespace tarvos::pos::app::print {

namespace logging = ::tarvos::platform::logging;
using ::platform::Context;
using ::platform::Status;
using namespace std::chrono_literals;

namespace {

logging::LogFields LoopFields(std::string_view action, std::string_view result, std::string_view error_code = {}) {
  logging::LogFields f;
  f.operation = "print.worker";
  f.action = std::string(action);
  f.result = std::string(result);
  f.error_code = std::string(error_code);
  return f;
}

// Cuts off fractions, so 999 microseconds are logged as 0; the loop itself uses the full
// durations.
int64_t Millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

Worker::Worker(PrintJobProcessor& processor, WorkerConfig config, std::shared_ptr<const logging::Logger> logger)
    : processor_(processor), config_(std::move(config)), logger_(std::move(logger)) {
  // Claims are held under this id, so an id configured the same across restarts is what lets Run
  // find those of an earlier process. A blank one is replaced by a name made from the current
  // time.
  config_.worker_id = std::string(::platform::text::TrimSpace(config_.worker_id));
  if (config_.worker_id.empty()) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    config_.worker_id =
        "pos-print-worker-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  // A poll interval of zero would make the loop spin, and a zero timeout would expire each step at
  // once.
  if (config_.poll_interval <= 0ns) config_.poll_interval = 2s;
  if (config_.send_timeout <= 0ns) config_.send_timeout = 10s;
  if (!logger_) logger_ = logging::Default();
}

void Worker::Run(const Context& ctx) {
  logging::Log(logger_.get(), logging::Level::kInfo, "print worker started", LoopFields("worker.start", "success"),
               {{"worker_id", config_.worker_id},
                {"poll_interval_ms", Millis(config_.poll_interval)},
                {"send_timeout_ms", Millis(config_.send_timeout)}});
  // A claim of this worker id still "processing" can only be a step that
  // never finished; nothing else would ever release it.
  if (auto released = processor_.ReleasePrintJobClaims(ctx, config_.worker_id); !released) {
    logging::Log(logger_.get(), logging::Level::kWarn, "print worker claim release failed",
                 LoopFields("worker.release_claims", "failed", "PRINT_WORKER_STEP_FAILED"),
                 {{"worker_id", config_.worker_id}, {"error", released.error()}});
  } else if (*released > 0) {
    logging::Log(logger_.get(), logging::Level::kWarn, "print worker released unfinished claims",
                 LoopFields("worker.release_claims", "success"),
                 {{"worker_id", config_.worker_id}, {"released_count", *released}});
  }

  // Nothing ever notifies this condition; it exists only so that the wait below can end by
  // context.
  std::mutex mu;
  std::condition_variable never;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    if (ctx.Done()) break;
    if (Status step = RunOnce(ctx); !step) {
      logging::Log(logger_.get(), logging::Level::kWarn, "print worker step failed",
                   LoopFields("worker.run_once", "failed", "PRINT_WORKER_STEP_FAILED"),
                   {{"worker_id", config_.worker_id}, {"error", step.error()}});
    }
    // One step per tick: a slow step drops the ticks it overran.
    next += config_.poll_interval;
    const auto now = std::chrono::steady_clock::now();
    // With a 2 s interval, a step of 0.5 s leaves a wait of 1.5 s. A step of 5 s has passed its
    // next tick, so the following one is set 2 s from now instead of running the missed ones in a
    // burst.
    if (next <= now) next = now + config_.poll_interval;
    std::unique_lock lock(mu);
    // Derived from ctx, so the wait ends at the tick or as soon as the worker is stopped,
    // whichever is first.
    auto [tick, cancel] = Context::WithTimeout(ctx, next - now);
    tick.Wait(lock, never, [] { return false; });
    cancel();
  }
  logging::Log(logger_.get(), logging::Level::kInfo, "print worker stopped", LoopFields("worker.stop", "success"),
               {{"worker_id", config_.worker_id}});
}

// The timeout covers the processor's whole step, and stopping ctx cancels it too. The processor's
// result is only logged, so a full queue is still worked off at one call per tick.
Status Worker::RunOnce(const Context& ctx) {
  logging::Log(logger_.get(), logging::Level::kTrace, "print worker step started", LoopFields("worker.run_once", "attempt"),
               {{"worker_id", config_.worker_id}});
  auto [step, cancel] = Context::WithTimeout(ctx, config_.send_timeout);
  auto processed = processor_.ProcessNextPrintJob(step, config_.worker_id);
  cancel();
  if (!processed) return std::unexpected(processed.error());
  logging::Log(logger_.get(), logging::Level::kDebug, "print worker step completed",
               LoopFields("worker.run_once", "success"), {{"worker_id", config_.worker_id}, {"processed", *processed}});
  return {};
}

}  // namespace tarvos::pos::app::print
