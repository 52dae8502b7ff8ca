// The ticket service's requests: the issue the payment capture fills in
// memory, and the reprint command as its route sends it (the command
// metadata in the same JSON object).
#pragma once

#include <string>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::ticket {

namespace wire = ::tarvos::pos::domain::wire;
using TimePoint = ::platform::clock::TimePoint;

// Everything is taken as given: the caller has already checked it.
struct IssueInput {
  shared::CommandMeta meta;  // the payment command's
  std::string restaurant_id;
  std::string device_id;
  std::string cash_session_id;
  std::string shift_id;  // the cash session's
  std::string check_id;
  std::string order_id;
  std::string sale_date_local;  // "YYYY-MM-DD"
  std::string timezone;         // the restaurant's IANA name
  TimePoint now = ::platform::clock::kZeroTime;
};

struct ReprintTicketCommand {
  shared::CommandMeta meta;
  std::string ticket_id;  // the route puts its path id here

  wire::Json ToJSON() const;
  static ::platform::Result<ReprintTicketCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::ticket
