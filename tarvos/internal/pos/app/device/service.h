// Edge-node pairing: which restaurant this node serves. Pairing writes the
// single identity row, the node's own device row and one local event in one
// transaction. Called by the facade (HTTP routes, start-up status) and by the
// provisioning service. Keeps no state; safe to share between threads.
#pragma once

#include <string>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/device/commands.h"
#include "tarvos/internal/pos/app/device/pairing_code.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/device/node_identity.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::device {

using ::platform::Context;
using ::platform::Result;

// What the service reads and writes; staff only for the re-pairing gate.
struct DevicePorts {
  ::tarvos::pos::ports::DeviceRepository& devices;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

// The permission an operator needs to move a paired node elsewhere.
inline constexpr std::string_view kRepairPermission = "organization.manage";

struct ServiceOptions {
  // The fixed text of the pairing verifier's key; blank takes the built-in one.
  std::string pairing_verifier_key = std::string(kDefaultPairingVerifierKey);
};

class Service {
 public:
  Service(DevicePorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, ServiceOptions options = {});

  Result<::tarvos::pos::domain::device::PairingStatus> GetPairingStatus(const Context& ctx);

  // Pairs without an operator: enough for a node that is not yet paired, or
  // a repeat with the stored ids (answered from the store, nothing written).
  Result<::tarvos::pos::domain::device::EdgeNodeIdentity> PairEdgeNode(const Context& ctx,
                                                                       PairEdgeNodeCommand command);
  // The same; moving a node already paired to other ids needs operator_meta
  // to name an active operator session whose role holds kRepairPermission
  // (ErrForbidden without one). The origins "cloud_sync" and "system_seed"
  // pass the gate, as everywhere; the HTTP layer never stamps them.
  Result<::tarvos::pos::domain::device::EdgeNodeIdentity> PairEdgeNode(const Context& ctx,
                                                                       PairEdgeNodeCommand command,
                                                                       const shared::CommandMeta& operator_meta);

 private:
  ::platform::Status EnsureMayRepair(const Context& ctx, const shared::CommandMeta& operator_meta);

  DevicePorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  std::string verifier_key_;
};

}  // namespace tarvos::pos::app::device
