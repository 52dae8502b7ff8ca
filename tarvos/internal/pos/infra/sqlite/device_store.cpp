#include "tarvos/internal/pos/infra/sqlite/device_store.h"

#include <optional>
#include <string>

#include "tarvos/internal/platform/sqlite/rows.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {

namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::pos::domain::device::ClientDevice;
using ::tarvos::pos::domain::device::Device;
using ::tarvos::pos::domain::device::EdgeNodeIdentity;
using ::tarvos::pos::domain::device::EdgeProvisioningState;

}  // namespace

Status DeviceStore::CreateDevice(const Context& ctx, const Device& d) {
  return Written(execer(ctx).Exec(
      ctx,
      "INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {d.id, d.restaurant_id, d.device_code, d.name, d.type, d.active, DBTime(d.registered_at),
       DBTime(d.created_at), DBTime(d.updated_at)}));
}

Result<Device> DeviceStore::GetDevice(const Context& ctx, std::string_view id) {
  Device d;
  std::string registered_at, created_at, updated_at;
  auto st = queryer(ctx)
                .QueryRow(ctx,
                          "SELECT id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
                          "updated_at FROM devices WHERE id = ?",
                          {id})
                .Scan(d.id, d.restaurant_id, d.device_code, d.name, d.type, d.active, registered_at, created_at,
                      updated_at);
  if (!st) return Fail(NormalizeErr(st.error()));
  d.registered_at = ParseDBTime(registered_at);
  d.created_at = ParseDBTime(created_at);
  d.updated_at = ParseDBTime(updated_at);
  return d;
}

Status DeviceStore::CreateClientDevice(const Context& ctx, const ClientDevice& d) {
  return Written(execer(ctx).Exec(
      ctx,
      "INSERT INTO client_devices (id, restaurant_id, node_device_id, client_device_id, status, first_seen_at, "
      "last_seen_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {d.id, d.restaurant_id, d.node_device_id, d.client_device_id, d.status, DBTime(d.first_seen_at),
       DBTime(d.last_seen_at), DBTime(d.created_at), DBTime(d.updated_at)}));
}

Result<ClientDevice> DeviceStore::GetClientDevice(const Context& ctx, std::string_view node_device_id,
                                                  std::string_view client_device_id) {
  ClientDevice d;
  std::string first_seen_at, last_seen_at, created_at, updated_at;
  auto st = queryer(ctx)
                .QueryRow(ctx,
                          "SELECT id, restaurant_id, node_device_id, client_device_id, status, first_seen_at, "
                          "last_seen_at, created_at, updated_at FROM client_devices "
                          "WHERE node_device_id = ? AND client_device_id = ?",
                          {node_device_id, client_device_id})
                .Scan(d.id, d.restaurant_id, d.node_device_id, d.client_device_id, d.status, first_seen_at,
                      last_seen_at, created_at, updated_at);
  if (!st) return Fail(NormalizeErr(st.error()));
  d.first_seen_at = ParseDBTime(first_seen_at);
  d.last_seen_at = ParseDBTime(last_seen_at);
  d.created_at = ParseDBTime(created_at);
  d.updated_at = ParseDBTime(updated_at);
  return d;
}

Status DeviceStore::TouchClientDevice(const Context& ctx, std::string_view node_device_id,
                                      std::string_view client_device_id, std::string_view now) {
  auto changed = execer(ctx).Exec(ctx,
                                  "UPDATE client_devices SET last_seen_at = ?, updated_at = ? "
                                  "WHERE node_device_id = ? AND client_device_id = ? AND status = 'active'",
                                  {now, now, node_device_id, client_device_id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // Login creates the row on ErrNotFound; a revoked row must not come back to life.
  if (*changed == 0) return Fail(domain::ErrNotFound);
  return {};
}

Result<EdgeNodeIdentity> DeviceStore::GetEdgeNodeIdentity(const Context& ctx) {
  EdgeNodeIdentity n;
  std::string paired_at, created_at, updated_at;
  auto st = queryer(ctx)
                .QueryRow(ctx,
                          "SELECT id, node_device_id, restaurant_id, status, pairing_code_hash, paired_at, "
                          "created_at, updated_at FROM edge_node_identity WHERE id = 'local'",
                          {})
                .Scan(n.id, n.node_device_id, n.restaurant_id, n.status, n.pairing_code_hash, paired_at, created_at,
                      updated_at);
  if (!st) return Fail(NormalizeErr(st.error()));
  n.paired_at = ParseDBTime(paired_at);
  n.created_at = ParseDBTime(created_at);
  n.updated_at = ParseDBTime(updated_at);
  return n;
}

Status DeviceStore::UpsertEdgeNodeIdentity(const Context& ctx, const EdgeNodeIdentity& n) {
  return Written(execer(ctx).Exec(
      ctx,
      "INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, pairing_code_hash, paired_at, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET node_device_id = excluded.node_device_id, "
      "restaurant_id = excluded.restaurant_id, status = excluded.status, "
      "pairing_code_hash = excluded.pairing_code_hash, paired_at = excluded.paired_at, "
      "updated_at = excluded.updated_at",
      {n.id, n.node_device_id, n.restaurant_id, n.status, n.pairing_code_hash, DBTime(n.paired_at),
       DBTime(n.created_at), DBTime(n.updated_at)}));
}

Result<EdgeProvisioningState> DeviceStore::GetEdgeProvisioningState(const Context& ctx) {
  EdgeProvisioningState s;
  std::optional<std::string> cloud_url, restaurant_id, credentials_type, credentials_token, last_error;
  std::string created_at, updated_at;
  auto st = queryer(ctx)
                .QueryRow(ctx,
                          "SELECT id, node_device_id, cloud_url, restaurant_id, status, credentials_type, "
                          "credentials_token, last_error, created_at, updated_at "
                          "FROM edge_provisioning_state WHERE id = 'local'",
                          {})
                .Scan(s.id, s.node_device_id, cloud_url, restaurant_id, s.status, credentials_type,
                      credentials_token, last_error, created_at, updated_at);
  if (!st) return Fail(NormalizeErr(st.error()));
  if (credentials_token) {
    // A value stored in the clear by an older version comes back as is; a
    // protected value that does not open is a failure, never "no credentials".
    auto clear = secrets_.Unprotect(*credentials_token);
    if (!clear) return Fail(Error::Wrap(clear.error(), "read provisioning credentials token: "));
    s.credentials_token = std::move(*clear);
  }
  s.cloud_url = cloud_url.value_or("");
  s.restaurant_id = restaurant_id.value_or("");
  s.credentials_type = credentials_type.value_or("");
  s.last_error = last_error.value_or("");
  s.created_at = ParseDBTime(created_at);
  s.updated_at = ParseDBTime(updated_at);
  return s;
}

Status DeviceStore::UpsertEdgeProvisioningState(const Context& ctx, const EdgeProvisioningState& s) {
  std::optional<std::string> token;
  if (!s.credentials_token.empty()) {
    auto sealed = secrets_.Protect(s.credentials_token);
    if (!sealed) return Fail(Error::Wrap(sealed.error(), "store provisioning credentials token: "));
    token = std::move(*sealed);
  }
  // The id is the literal: the row is a singleton whatever the record holds.
  return Written(execer(ctx).Exec(
      ctx,
      "INSERT INTO edge_provisioning_state (id, node_device_id, cloud_url, restaurant_id, status, "
      "credentials_type, credentials_token, last_error, created_at, updated_at) "
      "VALUES ('local', ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET node_device_id = excluded.node_device_id, cloud_url = excluded.cloud_url, "
      "restaurant_id = excluded.restaurant_id, status = excluded.status, "
      "credentials_type = excluded.credentials_type, credentials_token = excluded.credentials_token, "
      "last_error = excluded.last_error, updated_at = excluded.updated_at",
      {s.node_device_id, NullIfEmpty(s.cloud_url), NullIfEmpty(s.restaurant_id), s.status,
       NullIfEmpty(s.credentials_type), token, NullIfEmpty(s.last_error), DBTime(s.created_at),
       DBTime(s.updated_at)}));
}

}  // namespace tarvos::pos::infra::sqlite
