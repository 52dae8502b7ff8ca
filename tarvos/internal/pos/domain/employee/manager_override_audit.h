// The audit row of one action approved by a manager's PIN: the only operator
// action the database keeps beyond the domain events. Pure values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::employee {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// The actions a manager's PIN can approve.
inline constexpr std::string_view kOverrideActionCancelPrecheck = "cancel_precheck";
inline constexpr std::string_view kOverrideActionCancelUnconfirmedOrder = "cancel_unconfirmed_order";

struct ManagerOverrideAudit {
  std::string id;
  std::string command_id;
  std::string restaurant_id;   // the order's
  std::string device_id;       // the order's
  std::string node_device_id;  // same as device_id: the order's device is the node
  // The writer trims these and leaves them absent when blank.
  std::optional<std::string> client_device_id;
  std::string shift_id;
  std::string order_id;
  std::string precheck_id;
  std::string manager_employee_id;
  std::optional<std::string> actor_employee_id;
  std::optional<std::string> session_id;
  std::string action;
  std::string reason;  // trimmed
  TimePoint occurred_at = kZeroTime;
  TimePoint created_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<ManagerOverrideAudit> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::employee
