// Ports of devices, client devices and the node's own single rows (identity
// and provisioning state).
#pragma once

#include "tarvos/internal/pos/domain/device/client_device.h"
#include "tarvos/internal/pos/domain/device/device.h"
#include "tarvos/internal/pos/domain/device/node_identity.h"
#include "tarvos/internal/pos/domain/device/provisioning.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace device = ::tarvos::pos::domain::device;

class DeviceRepository {
 public:
  virtual ~DeviceRepository() = default;
  virtual Status CreateDevice(const Context& ctx, const device::Device& d) = 0;
  virtual Result<device::Device> GetDevice(const Context& ctx, std::string_view id) = 0;
  virtual Status CreateClientDevice(const Context& ctx, const device::ClientDevice& d) = 0;
  virtual Result<device::ClientDevice> GetClientDevice(const Context& ctx, std::string_view node_device_id,
                                                       std::string_view client_device_id) = 0;
  // Stamps last seen on an active client device; ErrNotFound when none is active.
  virtual Status TouchClientDevice(const Context& ctx, std::string_view node_device_id,
                                   std::string_view client_device_id, std::string_view now) = 0;
  virtual Result<device::EdgeNodeIdentity> GetEdgeNodeIdentity(const Context& ctx) = 0;
  virtual Status UpsertEdgeNodeIdentity(const Context& ctx, const device::EdgeNodeIdentity& identity) = 0;
  // The credentials token comes back in the clear; it is stored protected. A
  // stored token that does not open reads as none, with the reason in
  // credentials_problem.
  virtual Result<device::EdgeProvisioningState> GetEdgeProvisioningState(const Context& ctx) = 0;
  virtual Status UpsertEdgeProvisioningState(const Context& ctx, const device::EdgeProvisioningState& state) = 0;
  // Writes the change's columns only; false when the row does not exist or
  // its status is no longer change.while_status.
  virtual Result<bool> UpdateEdgeProvisioningState(const Context& ctx, const device::EdgeProvisioningChange& change) = 0;
};

}  // namespace tarvos::pos::ports
