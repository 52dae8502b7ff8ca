// One past check of a ticket code by this checker, rebuilt from the logged
// "TicketCodeChecked" events of the local event log. Pure values.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::checker {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct HistoryItem {
  std::string event_id;
  // ticket_id, section_id, allowed and denied_reason come from the payload.
  std::string ticket_id;
  std::string section_id;
  bool allowed = false;
  std::string denied_reason;
  std::string actor_employee_id;  // the employee asking; the list holds only theirs
  TimePoint occurred_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<HistoryItem> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::checker
