// The print worker: one step of print delivery per poll interval, the first
// right at start, each bounded by the send time-out, until its context ends.
// A failed step is logged and the loop goes on. At start it releases the
// targets that a previous run of the same worker id left "processing", so a
// stop in the middle of a print never blocks a printer for good. Run it on a
// thread of its own; it reaches the store only through its processor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace tarvos::pos::app::print {

// What the worker needs of the application.
class PrintJobProcessor {
 public:
  virtual ~PrintJobProcessor() = default;
  // True when a target was claimed.
  virtual ::platform::Result<bool> ProcessNextPrintJob(const ::platform::Context& ctx, std::string_view worker_id) = 0;
  // Puts the targets worker_id left "processing" back to "pending"; how many.
  virtual ::platform::Result<int> ReleasePrintJobClaims(const ::platform::Context& ctx, std::string_view worker_id) = 0;
};

inline constexpr std::string_view kDefaultWorkerID = "pos-print-worker-main";

struct WorkerConfig {
  // Blank: "pos-print-worker-" and the time in nanoseconds since the epoch.
  std::string worker_id{};
  // Zero or less: 2 s and 10 s.
  std::chrono::nanoseconds poll_interval{};
  std::chrono::nanoseconds send_timeout{};
};

class Worker {
 public:
  // processor must outlive the worker; no logger means the default one.
  Worker(PrintJobProcessor& processor, WorkerConfig config,
         std::shared_ptr<const ::tarvos::platform::logging::Logger> logger = {});

  // Returns when ctx ends.
  void Run(const ::platform::Context& ctx);
  // One step, bounded by the send time-out.
  ::platform::Status RunOnce(const ::platform::Context& ctx);

  const WorkerConfig& config() const { return config_; }

 private:
  PrintJobProcessor& processor_;
  WorkerConfig config_;
  std::shared_ptr<const ::tarvos::platform::logging::Logger> logger_;
};

}  // namespace tarvos::pos::app::print
