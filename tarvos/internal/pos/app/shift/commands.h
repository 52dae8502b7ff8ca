// The commands of the employee-shift routes. Each embeds the operator's
// CommandMeta; its keys sit in the command's own JSON object. Cash amounts are
// never read from JSON: the routes always open and close with zero.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::shift {

namespace wire = ::tarvos::pos::domain::wire;

struct OpenShiftCommand {
  shared::CommandMeta meta;
  std::string restaurant_id;
  std::string opened_by_employee_id;
  int64_t opening_cash_amount = 0;  // minor units; not part of the wire form

  wire::Json ToJSON() const;
  static ::platform::Result<OpenShiftCommand> FromJSON(const wire::Json& j);
};

struct CloseShiftCommand {
  shared::CommandMeta meta;
  std::string id;  // the route puts the path's shift id here
  std::string closed_by_employee_id;
  int64_t closing_cash_amount = 0;  // minor units; not part of the wire form

  wire::Json ToJSON() const;
  static ::platform::Result<CloseShiftCommand> FromJSON(const wire::Json& j);
};

struct ListRecentShiftsCommand {
  shared::CommandMeta meta;
  std::string restaurant_id;  // blank: the operator's restaurant
  std::string employee_id;    // blank: the operator
  int limit = 0;              // 1..20; anything else takes the default

  wire::Json ToJSON() const;
  static ::platform::Result<ListRecentShiftsCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::shift
