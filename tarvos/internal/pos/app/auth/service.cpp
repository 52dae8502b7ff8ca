/*
 * Opens, ends and reads operator sessions. Login and logout take the same path: normalize and
 * validate the meta, fill in a command id, audit the attempt, do the database work in one
 * transaction that ends with an outbox event, then audit the outcome. Login also asks the attempt
 * limiter before the transaction and reports the PIN's result to it from inside. The session row
 * that login creates is the one logout revokes and the session read compares with the caller's
 * node and terminal. That read runs outside a transaction and writes no event, just last-seen
 * times.
 */
#include "tarvos/internal/pos/app/auth/service.h"

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/app/shared/permissions.h"
#include "tarvos/internal/pos/app/shared/pin.h"
#include "tarvos/internal/pos/domain/device/client_device.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::auth {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using shared::Audit;
using shared::MaybeError;

namespace {

using shared::ErrorOf;

using domain::Refuse;

// The permissions are parsed from the role once and stored twice, in the result and in its actor,
// so they must be set before the actor is built.
employee::PinLoginResult BuildResult(const employee::AuthSession& session, const employee::Employee& who,
                                     const employee::Role& role) {
  employee::PinLoginResult result;
  result.session = session;
  result.permissions = shared::PermissionsFromJSON(role.permissions_json);
  result.actor = {who.id, who.restaurant_id, who.role_id, who.name, result.permissions};
  return result;
}

}  // namespace

Service::Service(AuthPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo),
      tx_(tx),
      ids_(ids),
      clock_(clock) {}

// Makes sure the terminal has a row under this node: a known one gets a new last-seen time, an
// unknown one is created as active. PinLogin calls it inside its transaction, so a login refused
// later leaves no new row.
Status Service::KeepClientDevice(const Context& ctx, const std::string& restaurant_id,
                                 const std::string& node_device_id, const std::string& client_device_id,
                                 TimePoint now) {
  auto found = repo_.devices.GetClientDevice(ctx, node_device_id, client_device_id);
  if (found) {
    // Only an active device is touched; another one is neither touched nor refused.
    auto touched = repo_.devices.TouchClientDevice(ctx, node_device_id, client_device_id, clock::FormatRFC3339(now));
    // Not-found from the touch means the row exists but was not eligible, which is no reason to
    // stop the login. Other errors are passed on.
    if (!touched && !touched.error().Is(domain::ErrNotFound)) return touched;
    return {};
  }
  // Only a definite not-found leads to an insert; after a failed read it is unknown whether the
  // row exists.
  if (!found.error().Is(domain::ErrNotFound)) return std::unexpected(found.error());
  domain::device::ClientDevice device;
  device.id = ids_.NewID();
  device.restaurant_id = restaurant_id;
  device.node_device_id = node_device_id;
  device.client_device_id = client_device_id;
  device.status = "active";
  // One instant fills all four times, so a new row shows first seen and last seen as equal.
  device.first_seen_at = device.last_seen_at = device.created_at = device.updated_at = now;
  return repo_.devices.CreateClientDevice(ctx, device);
}

// Finds the employee by trying the PIN against the staff of the node's restaurant, then opens a
// session for the single match. The command is taken by value because its meta is normalized and
// completed in place.
Result<employee::PinLoginResult> Service::PinLogin(const Context& ctx, PinLoginCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto st = shared::ValidateWriteMeta(command.meta); !st) return std::unexpected(st.error());
  if (TrimSpace(command.meta.client_device_id).empty()) {
    return Refuse(domain::ErrInvalidOperation, "client_device_id is required");
  }
  std::string pin(TrimSpace(command.pin));
  if (pin.empty()) return Refuse(domain::ErrInvalidOperation, "pin is required");
  // A request without a command id gets a new one, so sending it again is not recognized as a
  // duplicate. The id has to be in place before the audit record and the outbox event are built
  // from the meta.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  TimePoint now = clock_.Now();
  const shared::CommandMeta& meta = command.meta;
  // Attempts are tracked under two identities: node and terminal joined by a colon, such as
  // "node:pos-1", and the network address. Changing the client id therefore gives a new first part
  // but keeps the second.
  const shared::PinAttemptKey guesser{std::string(TrimSpace(meta.node_device_id)) + ":" + meta.client_device_id,
                                      std::string(TrimSpace(command.peer_address))};

  Audit audit{"edge.auth", "session.pin_login", "auth_session", "", "write", meta};
  shared::AuditAttempt("pin login requested", {}, audit);
  // Asked before the transaction and before any hash is verified, so a locked caller is refused
  // even with the right PIN and costs no database work.
  if (auto allowed = limiter_.Allow(guesser, now); !allowed) {
    shared::AuditOutcome("pin login completed", {}, audit, allowed.error());
    return std::unexpected(allowed.error());
  }

  // Declared outside the lambda so that the audit below can read it after the transaction has
  // ended.
  std::optional<employee::PinLoginResult> result;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // The duplicate check comes first inside the transaction, so a repeated command is refused
    // before it touches a device or tries a PIN.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    // A node that was never paired has no identity row: that is the same
    // refusal as a node paired under another id, not a missing resource.
    auto identity = repo_.devices.GetEdgeNodeIdentity(tx_ctx);
    if (!identity && !identity.error().Is(domain::ErrNotFound)) return std::unexpected(identity.error());
    // The order of the tests matters: identity is dereferenced only once it is known to hold a
    // row.
    if (!identity || !identity->Paired() || identity->node_device_id != meta.node_device_id) {
      return Refuse(domain::ErrForbidden, "edge node is not paired for requested node_device_id");
    }
    auto node = repo_.devices.GetDevice(tx_ctx, identity->node_device_id);
    if (!node) return std::unexpected(node.error());
    // The device row must agree with the identity row on the restaurant, because the identity's
    // restaurant decides whose staff are searched.
    if (!node->active || node->restaurant_id != identity->restaurant_id) {
      return Refuse(domain::ErrForbidden, "node device is archived or mismatched");
    }
    if (auto kept = KeepClientDevice(tx_ctx, identity->restaurant_id, identity->node_device_id,
                                     meta.client_device_id, now);
        !kept) {
      return kept;
    }
    auto staff = repo_.staff.ListEmployeesByRestaurant(tx_ctx, identity->restaurant_id);
    if (!staff) return std::unexpected(staff.error());
    // These pointers refer to elements of staff, which must stay alive and unchanged until the
    // lambda returns. The loop does not stop at the first match, since a second one has to be
    // noticed.
    std::vector<const employee::Employee*> matches;
    for (const auto& candidate : *staff) {
      // The active test comes first, which spares the hash check for inactive employees and keeps
      // their PINs from matching.
      if (candidate.active && shared::VerifyPIN(candidate.pin_hash, pin)) matches.push_back(&candidate);
    }
    if (matches.empty()) {
      // The limiter is held in memory, so this count stays when the refusal rolls the transaction
      // back. The failure that reaches the limit returns the limiter's error in place of "pin is
      // invalid".
      if (auto counted = limiter_.RecordFailure(guesser, now); !counted) return counted;
      return Refuse(domain::ErrForbidden, "pin is invalid");
    }
    // A PIN shared by several active employees cannot name the operator, so no session is opened.
    // The limiter is told neither failure nor success.
    if (matches.size() > 1) {
      return Refuse(domain::ErrInvariantViolation, "pin must uniquely identify one active employee");
    }
    // Success means the PIN was right, whatever follows: an archived role or a failed write below
    // is not counted as a wrong guess.
    limiter_.RecordSuccess(guesser);
    const employee::Employee& who = *matches.front();
    auto role = repo_.staff.GetRole(tx_ctx, who.role_id);
    if (!role) return std::unexpected(role.error());
    if (!role->active) return Refuse(domain::ErrForbidden, "employee role is archived");

    employee::AuthSession session;
    session.id = ids_.NewID();
    session.restaurant_id = identity->restaurant_id;
    session.node_device_id = identity->node_device_id;
    session.client_device_id = meta.client_device_id;
    session.employee_id = who.id;
    session.status = std::string(employee::kAuthSessionStatusActive);
    session.started_at = session.last_seen_at = session.created_at = session.updated_at = now;
    if (auto created = repo_.staff.CreateAuthSession(tx_ctx, session); !created) return created;
    // Set before the outbox write, so result can hold a session even though the transaction then
    // fails.
    result = BuildResult(session, who, *role);

    shared::OutboxWrite write;
    write.meta = meta;
    // The command arrives without a known operator; the event's own copy of the meta gets the
    // employee just found and the session just created.
    write.meta.actor_employee_id = who.id;
    write.meta.session_id = session.id;
    write.restaurant_id = identity->restaurant_id;
    write.aggregate_type = "AuthSession";
    write.aggregate_id = session.id;
    write.event_type = "AuthSessionStarted";
    write.payload = wire::Json::object();
    write.payload["actor_employee_id"] = who.id;
    write.payload["client_device_id"] = meta.client_device_id;
    write.payload["employee_id"] = who.id;
    write.payload["node_device_id"] = identity->node_device_id;
    write.payload["role_id"] = who.role_id;
    write.payload["session_id"] = session.id;
    // The event is written in the session's transaction, so neither is committed without the
    // other.
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // A filled result does not mean success: if the outbox write or the commit failed, the outcome
  // still names the session and carries the error from st.
  if (result) {
    audit.data_object_id = result->session.id;
    shared::AuditLifecycleOutcome("pin login completed",
                                  {{"employee_id", MaskID(result->actor.employee_id)},
                                   {"role_id", MaskID(result->actor.role_id)},
                                   {"permission_count", static_cast<int64_t>(result->permissions.size())}},
                                  audit, ErrorOf(st));
  } else {
    shared::AuditOutcome("pin login completed", {}, audit, ErrorOf(st));
  }
  // Status is tested before result is dereferenced. On success result is filled, because each
  // earlier return in the lambda carries an error.
  if (!st) return std::unexpected(st.error());
  return std::move(*result);
}

Result<employee::AuthSession> Service::Logout(const Context& ctx, LogoutCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto st = shared::ValidateWriteMeta(command.meta); !st) return std::unexpected(st.error());
  std::string session_id(TrimSpace(command.session_id));
  // The session named in the body wins; the one in the meta is used only when the body names none.
  if (session_id.empty()) session_id = std::string(TrimSpace(command.meta.session_id));
  if (session_id.empty() || TrimSpace(command.meta.client_device_id).empty()) {
    return Refuse(domain::ErrInvalidOperation, "session_id and client_device_id are required");
  }
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  TimePoint now = clock_.Now();
  const shared::CommandMeta& meta = command.meta;
  Audit audit{"edge.auth", "session.logout", "auth_session", session_id, "write", meta};
  shared::AuditAttempt("logout requested", {}, audit);

  std::optional<employee::AuthSession> session;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    auto read = repo_.staff.GetAuthSession(tx_ctx, session_id);
    if (!read) return std::unexpected(read.error());
    // Stored before the device check, so that a refused logout is still audited with the session's
    // employee and status.
    session = std::move(*read);
    if (session->node_device_id != meta.node_device_id || session->client_device_id != meta.client_device_id) {
      return Refuse(domain::ErrForbidden, "session context does not match logout device");
    }
    // For a session that is no longer active the update is skipped and its stored revocation time
    // kept. The event below is written either way, so repeated logouts succeed and each adds one.
    if (session->status == employee::kAuthSessionStatusActive) {
      if (auto revoked = repo_.staff.RevokeAuthSession(tx_ctx, session->id, clock::FormatRFC3339(now)); !revoked) {
        return revoked;
      }
      // The copy in memory is brought in line with the row just updated, so the caller gets the
      // revoked state without a second read.
      session->status = std::string(employee::kAuthSessionStatusRevoked);
      session->revoked_at = now;
      session->updated_at = now;
    }
    shared::OutboxWrite write;
    write.meta = meta;
    // Actor and session come from the stored row, not from what the request claimed.
    write.meta.actor_employee_id = session->employee_id;
    write.meta.session_id = session->id;
    write.restaurant_id = session->restaurant_id;
    write.aggregate_type = "AuthSession";
    write.aggregate_id = session->id;
    write.event_type = "AuthSessionRevoked";
    write.payload = wire::Json::object();
    write.payload["client_device_id"] = session->client_device_id;
    write.payload["employee_id"] = session->employee_id;
    write.payload["node_device_id"] = session->node_device_id;
    write.payload["session_id"] = session->id;
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  shared::Attrs attrs;
  // With no session read, as for a duplicate command or an unknown id, the outcome is audited
  // without attributes.
  if (session) attrs = {{"employee_id", MaskID(session->employee_id)}, {"session_status", session->status}};
  shared::AuditLifecycleOutcome("logout completed", std::move(attrs), audit, ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*session);
}

// Checks that a session is active and belongs to this node and terminal, then rebuilds the login
// result from the current employee and role rows. Changes made to either since the login therefore
// show up here.
Result<employee::PinLoginResult> Service::GetSession(const Context& ctx, std::string_view raw_session,
                                                     std::string_view raw_node, std::string_view raw_client) {
  std::string session_id(TrimSpace(raw_session));
  std::string node(TrimSpace(raw_node));
  std::string client(TrimSpace(raw_client));
  if (session_id.empty() || node.empty() || client.empty()) {
    return Refuse(domain::ErrInvalidOperation, "session_id, node_device_id and client_device_id are required");
  }
  // This meta is built only to give the audit record its context; no command is processed.
  shared::CommandMeta meta;
  meta.node_device_id = node;
  meta.client_device_id = client;
  meta.session_id = session_id;
  Audit audit{"edge.auth", "session.read", "auth_session", session_id, "read", meta};
  shared::AuditTrace("session read requested", {}, audit);
  auto fail = [&](::platform::Error err) -> Result<employee::PinLoginResult> {
    shared::AuditOutcome("session read completed", {}, audit, err);
    return std::unexpected(std::move(err));
  };

  auto session = repo_.staff.GetAuthSession(ctx, session_id);
  // Unknown like revoked, as at the operator gate: the terminal logs in again.
  if (!session && session.error().Is(domain::ErrNotFound)) {
    return fail(domain::Errorf(domain::ErrForbidden, "session is not active"));
  }
  if (!session) return fail(session.error());
  // The device is compared before the status, so another terminal gets the device refusal even for
  // a revoked session.
  if (session->node_device_id != node || session->client_device_id != client) {
    return fail(domain::Errorf(domain::ErrForbidden, "session is not for requested device context"));
  }
  if (session->status != employee::kAuthSessionStatusActive) {
    return fail(domain::Errorf(domain::ErrForbidden, "session is not active"));
  }
  // One timestamp serves both last-seen updates. Their results are discarded, so a failed update
  // does not fail the read.
  std::string now = clock::FormatRFC3339(clock_.Now());
  (void)repo_.staff.UpdateAuthSessionSeen(ctx, session->id, now);
  (void)repo_.devices.TouchClientDevice(ctx, node, client, now);

  auto who = repo_.staff.GetEmployee(ctx, session->employee_id);
  if (!who) return std::unexpected(who.error());
  // Deactivating an employee or moving them to another restaurant ends their access at the next
  // read, though the session row stays active.
  if (!who->active || who->restaurant_id != session->restaurant_id) {
    return Refuse(domain::ErrForbidden, "employee no longer has restaurant access");
  }
  // Unlike login, the read does not test whether the role is active; an archived role still
  // supplies its permissions.
  auto role = repo_.staff.GetRole(ctx, who->role_id);
  if (!role) return std::unexpected(role.error());
  employee::PinLoginResult result = BuildResult(*session, *who, *role);
  shared::AuditSuccess("session read completed",
                       {{"employee_id", MaskID(who->id)},
                        {"permission_count", static_cast<int64_t>(result.permissions.size())}},
                       audit);
  return result;
}

}  // namespace tarvos::pos::app::auth
