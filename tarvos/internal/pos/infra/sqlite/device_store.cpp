/*
 * Stores devices, client devices and two single rows kept under the id 'local': the identity of
 * the edge node and its provisioning state. Times are turned into text on the way in and parsed on
 * the way out, and database errors pass through NormalizeErr or Written before they reach the
 * caller. The credentials token goes through secrets_ in both directions, so callers handle clear
 * text while the table receives the protected form. The context given to queryer and execer
 * decides where each statement runs.
 */
#include "tarvos/internal/pos/infra/sqlite/device_store.h"

#include <optional>
#include <string>

#include "tarvos/internal/platform/logging/telemetry.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {

namespace {

namespace logging = ::tarvos::platform::logging;
using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::pos::domain::device::ClientDevice;
using ::tarvos::pos::domain::device::Device;
using ::tarvos::pos::domain::device::EdgeNodeIdentity;
using ::tarvos::pos::domain::device::EdgeProvisioningChange;
using ::tarvos::pos::domain::device::EdgeProvisioningState;

}  // namespace

// A plain insert: a row that breaks a key is reported as an error and leaves the existing one as
// it was.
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
  // Times are scanned as text and converted only once the row is known to have been read.
  std::string registered_at, created_at, updated_at;
  auto st = queryer(ctx)
                .QueryRow(ctx,
                          "SELECT id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
                          "updated_at FROM devices WHERE id = ?",
                          {id})
                .Scan(d.id, d.restaurant_id, d.device_code, d.name, d.type, d.active, registered_at, created_at,
                      updated_at);
  // A missing row also ends up here, so an unknown id is an error and not an empty device.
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

// Looks up by the pair of node and client device ids, not by the row's own id, because the same
// pair is what TouchClientDevice updates by.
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
  // The status condition sits in the update itself, so checking and writing are one step and a
  // status change cannot slip in between. SQLite counts matched rows even when the values stay the
  // same, so touching twice with the same time still counts as one changed row.
  auto changed = execer(ctx).Exec(ctx,
                                  "UPDATE client_devices SET last_seen_at = ?, updated_at = ? "
                                  "WHERE node_device_id = ? AND client_device_id = ? AND status = 'active'",
                                  {DBTimeText(now), DBTimeText(now), node_device_id, client_device_id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // Login creates the row on ErrNotFound; a revoked row must not come back to life.
  if (*changed == 0) return Fail(domain::ErrNotFound);
  return {};
}

// Reads the single row under the id 'local'; before one is stored the call fails like any other
// missing row.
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

// Inserts the row or overwrites the one with the same id. created_at is absent from the update
// list, so the time of the first insert survives later calls. The id is taken from the record, and
// GetEdgeNodeIdentity finds the row only if that id is 'local'.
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
  // These columns may hold NULL, so they are scanned into optionals and turned into empty strings
  // further down.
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
    // A value stored in the clear by an older version comes back as is. One
    // that does not open (the key file was lost or replaced) counts as no
    // token: the paths that need none keep running and a registration
    // replaces it; the stored value stays, in case the old key comes back.
    auto clear = secrets_.Unprotect(*credentials_token);
    // Either the token or the problem text is filled, and the read succeeds in both cases, so a
    // caller that needs the token has to check for an empty one.
    if (clear) {
      s.credentials_token = std::move(*clear);
    } else {
      s.credentials_problem = clear.error().Text();
      // exchange returns the previous value, so among concurrent reads only the first to find the
      // flag unset logs the warning. Later reads still fill credentials_problem but stay quiet.
      if (!unreadable_token_logged_.exchange(true)) {
        logging::LogFields fields;
        fields.operation = "edge.provisioning";
        fields.action = "provisioning_state.read";
        fields.result = "rejected";
        fields.error_code = "CREDENTIALS_TOKEN_UNREADABLE";
        logging::Log(nullptr, logging::Level::kWarn,
                     "edge provisioning credentials token cannot be opened; treated as absent until the node "
                     "registers again",
                     fields, {{"error", s.credentials_problem}});
      }
    }
  }
  // NULL and empty are the same to callers; the write paths reverse this with NullIfEmpty.
  s.cloud_url = cloud_url.value_or("");
  s.restaurant_id = restaurant_id.value_or("");
  s.credentials_type = credentials_type.value_or("");
  s.last_error = last_error.value_or("");
  s.created_at = ParseDBTime(created_at);
  s.updated_at = ParseDBTime(updated_at);
  return s;
}

// Writes the whole record, in contrast to UpdateEdgeProvisioningState, which touches only the
// fields it is given. On conflict every column except id and created_at takes the new value,
// including those that become NULL.
Status DeviceStore::UpsertEdgeProvisioningState(const Context& ctx, const EdgeProvisioningState& s) {
  // Stays unset for an empty token and is then bound as NULL, which clears a stored token. To
  // leave the token alone, use UpdateEdgeProvisioningState without credentials.
  std::optional<std::string> token;
  if (!s.credentials_token.empty()) {
    auto sealed = secrets_.Protect(s.credentials_token);
    // Returns before any statement has run, so a token that cannot be protected leaves the row
    // unchanged and never reaches the table in the clear.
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

// Builds an update from the fields present in the change. With status, an empty last_error and
// while_status given, the text becomes SET status = ?, last_error = ? WHERE id = 'local' AND
// status = ?, with three arguments: the new status, NULL and the expected status. The result tells
// whether the row was changed.
Result<bool> DeviceStore::UpdateEdgeProvisioningState(const Context& ctx, const EdgeProvisioningChange& c) {
  std::string sql = "UPDATE edge_provisioning_state SET ";
  std::vector<::platform::sqlite::Arg> args;
  // Adds one placeholder and one argument together, which keeps them in step; an empty args
  // therefore also means that no comma is due yet. Column names go into the text unescaped, so
  // pass only literals, as the calls below do.
  auto set = [&](std::string_view column, ::platform::sqlite::Arg value) {
    if (!args.empty()) sql += ", ";
    sql += column;
    sql += " = ?";
    args.push_back(std::move(value));
  };
  if (c.status) set("status", *c.status);
  if (c.node_device_id) set("node_device_id", *c.node_device_id);
  // A field that is absent keeps its stored value, while one that is present but empty is written
  // as NULL.
  if (c.cloud_url) set("cloud_url", NullIfEmpty(*c.cloud_url));
  if (c.restaurant_id) set("restaurant_id", NullIfEmpty(*c.restaurant_id));
  if (c.last_error) set("last_error", NullIfEmpty(*c.last_error));
  // Type and token come as a pair and are written together, so a new token cannot end up beside
  // the old type. An empty token is stored as NULL.
  if (c.credentials) {
    std::optional<std::string> token;
    if (!c.credentials->second.empty()) {
      auto sealed = secrets_.Protect(c.credentials->second);
      if (!sealed) return Fail(Error::Wrap(sealed.error(), "store provisioning credentials token: "));
      token = std::move(*sealed);
    }
    set("credentials_type", NullIfEmpty(c.credentials->first));
    set("credentials_token", token);
  }
  if (c.updated_at) set("updated_at", DBTime(*c.updated_at));
  // Without this check the statement would have an empty SET list and be invalid SQL. It has to
  // come before the status argument is added, because a condition alone is not a change;
  // updated_at alone does count as one.
  if (args.empty()) return domain::Refuse(domain::ErrInvalidOperation, "provisioning update changes nothing");
  sql += " WHERE id = 'local'";
  // Makes the update conditional on the current status, so of two callers moving the row away from
  // the same status only the first succeeds. Its argument goes last because its placeholder is the
  // last in the text.
  if (c.while_status) {
    sql += " AND status = ?";
    args.push_back(*c.while_status);
  }
  auto changed = execer(ctx).ExecContext(ctx, sql, args);
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // False means that the row does not exist or is no longer in the expected status. That is a
  // normal result here, whereas TouchClientDevice turns zero rows into an error.
  return *changed > 0;
}

}  // namespace tarvos::pos::infra::sqlite
