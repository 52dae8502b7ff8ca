// The precheck service's write commands as their routes send them: the
// command metadata sits in the same JSON object as the command's own keys.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::precheck {

namespace wire = ::tarvos::pos::domain::wire;

struct IssuePrecheckCommand {
  shared::CommandMeta meta;
  std::string order_id;  // the route puts its path id here
  // Set only in memory, by the counter payment, which prints the check
  // instead; never read from or written to JSON.
  bool skip_precheck_print = false;

  wire::Json ToJSON() const;
  static ::platform::Result<IssuePrecheckCommand> FromJSON(const wire::Json& j);
};

struct CancelPrecheckCommand {
  shared::CommandMeta meta;
  std::string precheck_id;  // the route puts its path id here
  // Accepted for older terminals and ignored: the PIN alone names the manager.
  std::string manager_employee_id;
  std::string manager_pin;
  std::string cancellation_reason;
  // The connection's peer address, stamped by the HTTP layer and never read
  // from the body: wrong manager PINs are counted by it.
  std::string peer_address;

  wire::Json ToJSON() const;
  static ::platform::Result<CancelPrecheckCommand> FromJSON(const wire::Json& j);
};

struct ReprintPrecheckCommand {
  shared::CommandMeta meta;
  std::string precheck_id;  // the route puts its path id here

  wire::Json ToJSON() const;
  static ::platform::Result<ReprintPrecheckCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::precheck
