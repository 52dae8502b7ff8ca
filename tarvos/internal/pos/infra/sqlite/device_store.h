// The device area of the store: master-data and node device rows, the client
// devices that log in through the node, and the node's two single rows (its
// identity and its cloud provisioning state). The provisioning credentials
// token is kept protected at rest through the SecretProtector. Stateless
// beyond the handle, the protector and a logged-once flag; thread-safe as the
// handle is.
#pragma once

#include <atomic>
#include <string_view>

#include "tarvos/internal/platform/secret/secret.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/device.h"

namespace tarvos::pos::infra::sqlite {

class DeviceStore : public ports::DeviceRepository, protected StoreBase {
 public:
  // secrets must outlive the store.
  DeviceStore(::platform::sqlite::Database& db, ::tarvos::platform::secret::SecretProtector& secrets)
      : StoreBase(db), secrets_(secrets) {}

  ::platform::Status CreateDevice(const Context& ctx, const domain::device::Device& d) override;
  ::platform::Result<domain::device::Device> GetDevice(const Context& ctx, std::string_view id) override;
  ::platform::Status CreateClientDevice(const Context& ctx, const domain::device::ClientDevice& d) override;
  ::platform::Result<domain::device::ClientDevice> GetClientDevice(const Context& ctx,
                                                                   std::string_view node_device_id,
                                                                   std::string_view client_device_id) override;
  ::platform::Status TouchClientDevice(const Context& ctx, std::string_view node_device_id,
                                       std::string_view client_device_id, std::string_view now) override;
  ::platform::Result<domain::device::EdgeNodeIdentity> GetEdgeNodeIdentity(const Context& ctx) override;
  ::platform::Status UpsertEdgeNodeIdentity(const Context& ctx,
                                            const domain::device::EdgeNodeIdentity& identity) override;
  ::platform::Result<domain::device::EdgeProvisioningState> GetEdgeProvisioningState(const Context& ctx) override;
  ::platform::Status UpsertEdgeProvisioningState(const Context& ctx,
                                                 const domain::device::EdgeProvisioningState& state) override;
  ::platform::Result<bool> UpdateEdgeProvisioningState(const Context& ctx,
                                                       const domain::device::EdgeProvisioningChange& change) override;

 private:
  ::tarvos::platform::secret::SecretProtector& secrets_;
  // A token that does not open is logged once per process, not at every read.
  std::atomic<bool> unreadable_token_logged_{false};
};

}  // namespace tarvos::pos::infra::sqlite
