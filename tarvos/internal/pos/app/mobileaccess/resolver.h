// The mobile access resolver: holds the current answer to "at which address
// do phones reach this node", rescans the host's interfaces from a loop and,
// when a reader finds the answer stale, scans for it within a short bound.
// One resolver per process, shared by every thread: readers copy the stored
// snapshot under a shared lock; one scan runs at a time (the gate), on a task
// of its own that outlives a caller who stopped waiting and stores its result.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "platform/context/context.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/pos/app/mobileaccess/classify.h"
#include "tarvos/internal/pos/app/mobileaccess/interfaces.h"
#include "tarvos/internal/pos/app/mobileaccess/snapshot.h"

namespace tarvos::pos::app::mobileaccess {

using ::platform::Context;

class Resolver {
 public:
  // A null logger writes to the process default, a null provider scans the
  // host, a null clock is the system clock. An invalid non-blank override is
  // logged here, once.
  explicit Resolver(Config config, std::shared_ptr<::tarvos::platform::logging::Logger> logger = nullptr,
                    std::shared_ptr<InterfaceProvider> provider = nullptr,
                    std::shared_ptr<const ::platform::clock::Clock> clock = nullptr);
  // Waits for a running scan; its caller has given up on it long before.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The stored snapshot, rescanned first when stale (waiting at most the
  // refresh time-out), ranked again for the local address a request came in on.
  Snapshot SnapshotFor(const Context& ctx, const std::optional<IP>& request_address);
  // A scan whatever the staleness; start-up and the loop call it.
  Snapshot Refresh(const Context& ctx);
  // Rescans every refresh interval until ctx ends.
  void Run(const Context& ctx);

  const Config& Settings() const { return config_; }

 private:
  Snapshot RefreshIf(const Context& ctx, bool only_if_needed);
  bool AcquireRefresh(const Context& ctx);
  void ReleaseRefresh();
  bool NeedsRefresh(TimePoint now) const;
  Snapshot ScanAndStore(const Context& ctx);
  Snapshot CurrentSnapshot() const;
  void LogScanError(const ::platform::Error& error, bool partial) const;
  void LogChanges(const Snapshot& previous, const Snapshot& next) const;
  std::shared_ptr<::tarvos::platform::logging::Logger> Log() const;

  std::shared_ptr<InterfaceProvider> provider_;
  std::shared_ptr<const ::platform::clock::Clock> clock_;
  std::shared_ptr<::tarvos::platform::logging::Logger> logger_;
  Config config_;
  SnapshotInputs inputs_;  // the listener and the override, fixed at construction

  mutable std::shared_mutex state_mu_;
  Snapshot snapshot_;
  TimePoint last_failure_ = kZeroTime;

  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool gate_held_ = false;
  std::thread scan_thread_;  // the last scan task; replaced and joined under gate_mu_
};

}  // namespace tarvos::pos::app::mobileaccess
