// Cloud provisioning: brings a fresh node to one that belongs to a restaurant
// and holds its cloud credentials. It registers the node at the cloud's
// device API, asks again and again whether an administrator assigned it,
// downloads the assigned snapshot with the assignment's token, applies it as
// master data and pairs the node. Its whole state is the single provisioning
// row (the store keeps the token protected). Called by the provisioning loop
// through the facade, by the provisioning routes and by the sync sender's
// refresh. Keeps no state in memory and takes no lock: each read and write is
// one statement, and a write made from a row read before a cloud call writes
// only what it changed, and only while the row's status is still the one it
// read, so overlapping polls never write a stale token back; safe to share
// between threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/device/commands.h"
#include "tarvos/internal/pos/app/mastersync/package.h"
#include "tarvos/internal/pos/app/provisioning/cloud_client.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/device/node_identity.h"
#include "tarvos/internal/pos/domain/device/provisioning.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::provisioning {

using ::tarvos::pos::domain::device::EdgeProvisioningState;
using ::tarvos::pos::domain::device::ProvisioningStatusView;

// The stored last error is at most this many bytes.
inline constexpr size_t kLastErrorLimit = 240;
// The display name a blank one registers as.
inline constexpr std::string_view kDefaultDisplayName = "POS Terminal";
// The permission an operator needs to register a provisioned node again.
inline constexpr std::string_view kReRegisterPermission = "organization.manage";

using ApplyFunc = std::function<Result<mastersync::ApplyMasterDataResult>(const Context&,
                                                                          mastersync::ApplyMasterDataCommand)>;
using PairFunc = std::function<Result<::tarvos::pos::domain::device::EdgeNodeIdentity>(const Context&,
                                                                                      device::PairEdgeNodeCommand)>;

// Staff only for the gate of a repeated registration.
struct ProvisioningPorts {
  ::tarvos::pos::ports::DeviceRepository& devices;
  ::tarvos::pos::ports::StaffRepository& staff;
};

class Service {
 public:
  // cloud_url: the configured cloud base URL (normalised here; may be
  // empty). cloud: may be null (no registration is possible then); it must
  // outlive the service.
  Service(ProvisioningPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, std::string_view cloud_url, CloudClient* cloud,
          ApplyFunc apply, PairFunc pair);

  // On every failure the view is absent.
  Result<ProvisioningStatusView> GetStatus(const Context& ctx);
  // The periodic step's registration: no gate.
  Result<ProvisioningStatusView> RegisterCloud(const Context& ctx, std::string_view cloud_url,
                                               std::string_view display_name, std::string_view app_version);
  // The route's: a node that is not paired registers without a session,
  // whatever token it holds; a paired one needs requester to name an
  // operator session whose role holds kReRegisterPermission (ErrForbidden
  // without one).
  Result<ProvisioningStatusView> RegisterCloud(const Context& ctx, std::string_view cloud_url,
                                               std::string_view display_name, std::string_view app_version,
                                               const shared::CommandMeta& requester);
  Result<ProvisioningStatusView> PollAssignment(const Context& ctx);

  const std::string& CloudURL() const { return cloud_url_; }

 private:
  Result<EdgeProvisioningState> EnsureState(const Context& ctx);
  // The paired view when the node identity is paired, else nullopt.
  Result<std::optional<ProvisioningStatusView>> PairedView(const Context& ctx, EdgeProvisioningState& row);
  ::platform::Status FinishAssigned(const Context& ctx, EdgeProvisioningState& row,
                                    const CloudAssignmentStatus& answer);
  // Records a failed registration or download on the row; the failure is returned.
  ::platform::Error Failed(const Context& ctx, EdgeProvisioningState& row, ::platform::Error failure);
  // Keeps a failed apply or pairing as the last error; the status stays.
  void NoteStuck(const Context& ctx, EdgeProvisioningState& row, const ::platform::Error& failure);
  // A paired node without a usable token asks its assignment for one.
  Result<ProvisioningStatusView> RenewCredentials(const Context& ctx, EdgeProvisioningState& row,
                                                  ProvisioningStatusView paired);
  bool IdentityPaired(const Context& ctx);

  ProvisioningPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;  // held; no operation opens a transaction
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  std::string cloud_url_;
  CloudClient* cloud_;
  ApplyFunc apply_;
  PairFunc pair_;
};

// The error's text cut to kLastErrorLimit bytes at a character boundary.
std::string SafeError(const ::platform::Error& err);

}  // namespace tarvos::pos::app::provisioning
