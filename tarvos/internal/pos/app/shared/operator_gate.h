// The single gate of operator commands: the session must be active and belong
// to the same node, terminal and employee; employee and role must be active;
// every permission the command names must be the role's. Origins
// "cloud_sync" and "system_seed" pass without an operator. Reads through the
// context, so inside a command transaction it sees that transaction's state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/employee/manager_override_audit.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::shared {

struct OperatorContext {
  ::tarvos::pos::domain::employee::AuthSession session;
  ::tarvos::pos::domain::employee::Employee employee;
  ::tarvos::pos::domain::employee::Role role;
  std::vector<std::string> permissions;  // every permission of the role, sorted
};

// nullopt (and no error) for the origins that need no operator.
::platform::Result<std::optional<OperatorContext>> EnsureOperatorSession(
    const ::platform::Context& ctx, ::tarvos::pos::ports::StaffRepository& repo, CommandMeta meta,
    const std::vector<std::string>& required_permissions);

// The approver of a manager override: of the restaurant's active employees
// whose active role holds the permission, the oldest whose PIN matches (two
// managers may share a PIN). Refused as forbidden when none does. The caller
// rate limits the attempt.
::platform::Result<::tarvos::pos::domain::employee::Employee> ResolveManagerOverride(
    const ::platform::Context& ctx, ::tarvos::pos::ports::StaffRepository& repo, std::string_view restaurant_id,
    std::string_view pin, std::string_view permission);

// The audit row of a manager override approved on an order: the order's
// restaurant, device and shift; the request's terminal, actor and session,
// trimmed and absent when blank.
::tarvos::pos::domain::employee::ManagerOverrideAudit OverrideAuditRow(
    std::string id, const CommandMeta& meta, std::string_view actor_employee_id,
    const ::tarvos::pos::domain::order::Order& order, std::string precheck_id, std::string manager_employee_id,
    std::string_view action, std::string reason, ::platform::clock::TimePoint now);

}  // namespace tarvos::pos::app::shared
