// The single gate of operator commands: the session must be active and belong
// to the same node, terminal and employee; employee and role must be active;
// every permission the command names must be the role's. Origins
// "cloud_sync" and "system_seed" pass without an operator. Reads through the
// context, so inside a command transaction it sees that transaction's state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/shared/command_meta.h"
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

}  // namespace tarvos::pos::app::shared
