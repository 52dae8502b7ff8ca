/*
 * Decides whether a command may run for an operator, finds the manager who approves an override,
 * and builds the audit row for that approval. EnsureOperatorSession goes from cheap checks on the
 * metadata to one repository read, then compares session, employee, role and permissions in a
 * fixed order, so the first failed check decides the error. ResolveManagerOverride instead
 * searches the staff of a restaurant by PIN. OverrideAuditRow only fills a record; storing it is
 * left to the caller.
 */
#include "tarvos/internal/pos/app/shared/operator_gate.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/permissions.h"
#include "tarvos/internal/pos/app/shared/pin.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::IsBlank;
using ::platform::text::TrimmedOrAbsent;

namespace {

using domain::Refuse;

}  // namespace

::platform::Result<std::optional<OperatorContext>> EnsureOperatorSession(
    const ::platform::Context& ctx, ::tarvos::pos::ports::StaffRepository& repo, CommandMeta meta,
    const std::vector<std::string>& required_permissions) {
  // Works on the by-value copy, so the caller's metadata stays as it was. It must come before the
  // session match, which compares the trimmed node and client ids with the stored ones.
  NormalizeDeviceMeta(meta);
  if (auto valid = ValidateWriteMeta(meta); !valid) return std::unexpected(valid.error());
  // Leaves before any repository read; required_permissions are not looked at for these origins.
  // An empty origin does not match and takes the operator path.
  if (meta.origin == kOriginSystemSeed || meta.origin == kOriginCloudSync) return std::nullopt;
  // Actor and session ids are only tested for blankness here, not trimmed, so surrounding spaces
  // would make the later lookup or match fail.
  if (IsBlank(meta.client_device_id) || IsBlank(meta.actor_employee_id) || IsBlank(meta.session_id)) {
    return Refuse(domain::ErrInvalidOperation,
                  "client_device_id, actor_employee_id and session_id are required for operator flow");
  }
  OperatorContext op;
  // The session, its employee and role in one read: every request passes here.
  auto read = repo.GetSessionOperator(ctx, meta.session_id);
  // A session the node does not hold is no missing resource: the terminal
  // must log in again, exactly as after a logout.
  if (!read && read.error().Is(domain::ErrNotFound)) return Refuse(domain::ErrForbidden, "session is not active");
  if (!read) return std::unexpected(read.error());
  op.session = std::move(read->session);
  // Status comes before the match below, so a session that is both revoked and used from another
  // terminal is reported as not active.
  if (op.session.status != domain::employee::kAuthSessionStatusActive) {
    return Refuse(domain::ErrForbidden, "session is not active");
  }
  // All three ids must agree; this ties a session id to the terminal and employee it was opened
  // for, so it cannot be used from elsewhere.
  if (op.session.node_device_id != meta.node_device_id || op.session.client_device_id != meta.client_device_id ||
      op.session.employee_id != meta.actor_employee_id) {
    return Refuse(domain::ErrForbidden, "session context does not match command actor/device");
  }
  // A missing employee or role fails as its own read would.
  if (!read->employee) return std::unexpected(::platform::Error(domain::ErrNotFound));
  op.employee = std::move(*read->employee);
  if (!op.employee.active) return Refuse(domain::ErrForbidden, "employee is archived");
  if (!read->role) return std::unexpected(::platform::Error(domain::ErrNotFound));
  op.role = std::move(*read->role);
  if (!op.role.active) return Refuse(domain::ErrForbidden, "employee role is archived");
  // Binary search below relies on this list being sorted.
  op.permissions = PermissionsFromJSON(op.role.permissions_json);
  for (const auto& id : required_permissions) {
    // Blank entries demand nothing. Other ids are compared as given, without trimming, and the
    // first one not held is named in the refusal.
    if (IsBlank(id)) continue;
    if (!std::ranges::binary_search(op.permissions, id)) {
      return Refuse(domain::ErrForbidden, "permission " + id + " is required");
    }
  }
  return op;
}

::platform::Result<domain::employee::Employee> ResolveManagerOverride(const ::platform::Context& ctx,
                                                                ::tarvos::pos::ports::StaffRepository& repo,
                                                                std::string_view restaurant_id, std::string_view pin,
                                                                std::string_view permission) {
  auto staff = repo.ListEmployeesByRestaurant(ctx, restaurant_id);
  if (!staff) return std::unexpected(staff.error());
  for (auto& candidate : *staff) {
    if (!candidate.active) continue;
    auto role = repo.GetRole(ctx, candidate.role_id);
    // A failed role read ends the whole search with that error, whereas an inactive employee or
    // role only skips the candidate.
    if (!role) return std::unexpected(role.error());
    if (!role->active) continue;
    const auto permissions = PermissionsFromJSON(role->permissions_json);
    if (std::find(permissions.begin(), permissions.end(), permission) == permissions.end()) continue;
    // A wrong PIN and an unreadable hash alike move on to the next one.
    if (VerifyPIN(candidate.pin_hash, pin)) return std::move(candidate);
  }
  // One answer covers a wrong PIN, a missing permission and an empty staff list, so the caller
  // cannot tell them apart.
  return Refuse(domain::ErrForbidden, "manager override permission is required");
}

domain::employee::ManagerOverrideAudit OverrideAuditRow(std::string id, const CommandMeta& meta,
                                                       std::string_view actor_employee_id,
                                                       const domain::order::Order& order, std::string precheck_id,
                                                       std::string manager_employee_id, std::string_view action,
                                                       std::string reason, ::platform::clock::TimePoint now) {
  domain::employee::ManagerOverrideAudit row;
  row.id = std::move(id);
  row.command_id = meta.command_id;
  row.restaurant_id = order.restaurant_id;
  // Both device columns come from the order, not from the node id in the metadata, which may be
  // different or blank.
  row.device_id = order.device_id;
  row.node_device_id = order.device_id;
  row.client_device_id = TrimmedOrAbsent(meta.client_device_id);
  row.shift_id = order.shift_id;
  row.order_id = order.id;
  row.precheck_id = std::move(precheck_id);
  row.manager_employee_id = std::move(manager_employee_id);
  row.actor_employee_id = TrimmedOrAbsent(actor_employee_id);
  row.session_id = TrimmedOrAbsent(meta.session_id);
  row.action = std::string(action);
  row.reason = std::move(reason);
  // Both times take the one instant passed in, so they are equal in every row built here.
  row.occurred_at = now;
  row.created_at = now;
  return row;
}

}  // namespace tarvos::pos::app::shared
