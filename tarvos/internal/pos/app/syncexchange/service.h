// The edge side of the sync exchange: what the node tells the cloud about
// itself (its provisioning identity and, per master-data stream, the version
// and checkpoint it holds), the provisioning poll while the node waits for
// approval, and the cloud packages an exchange brings back, each applied
// through master data, skipped as already applied, or quarantined as a
// "failed" sync-state row. Called by the sync sender through the facade, one
// call at a time; it keeps no state and takes no lock, so it is safe to share.
#pragma once

#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/app/mastersync/service.h"
#include "tarvos/internal/pos/app/provisioning/service.h"
#include "tarvos/internal/pos/domain/sync/cloud_package.h"
#include "tarvos/internal/pos/domain/sync/sync_exchange.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::app::syncexchange {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;
namespace sync = ::tarvos::pos::domain::sync;

struct ExchangePorts {
  ::tarvos::pos::ports::DeviceRepository& devices;
  ::tarvos::pos::ports::SyncStateRepository& sync_states;
};

// What became of the packages of one apply.
struct ApplyCounts {
  int64_t applied = 0;
  int64_t skipped = 0;
  int64_t quarantined = 0;
  bool operator==(const ApplyCounts&) const = default;
};

class Service {
 public:
  // master and provisioning outlive the service.
  Service(ExchangePorts repo, const mastersync::Service& master, provisioning::Service& provisioning,
          const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock);

  // The empty state (no streams) while the node lacks a node device id or a
  // credentials token; else 16 checkpoints in the exchange's stream order.
  Result<sync::SyncExchangeState> GetSyncExchangeState(const Context& ctx) const;
  // Polls the assignment while the node waits for an administrator.
  Status RefreshSyncExchangeState(const Context& ctx) const;
  // Never fails: a package that cannot be applied is quarantined and the
  // others still go.
  ApplyCounts ApplySyncExchangeCloudPackages(const Context& ctx, const std::vector<sync::CloudPackage>& packages) const;

 private:
  enum class Outcome { kApplied, kSkipped, kQuarantined };
  Outcome ApplyOne(const Context& ctx, const sync::CloudPackage& package) const;
  // The failed row for a package the node could not take; the stored version
  // and checkpoint stay. Nothing is written when the node is already ahead.
  void RecordPackageProblem(const Context& ctx, const ::platform::Error& problem,
                            const sync::CloudPackage& package) const;

  ExchangePorts repo_;
  const mastersync::Service& master_;
  provisioning::Service& provisioning_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::syncexchange
