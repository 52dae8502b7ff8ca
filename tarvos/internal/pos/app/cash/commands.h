// The cash-session and drawer-event commands as the cash routes send them.
// The command metadata sits in the same JSON object.
#pragma once

#include <cstdint>
#include <string>

#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::cash {

namespace wire = ::tarvos::pos::domain::wire;

struct OpenCashSessionCommand {
  shared::CommandMeta meta;
  std::string restaurant_id;
  std::string sales_point_id;  // blank: the one sales point assigned to the node
  std::string opened_by_employee_id;
  int64_t opening_cash_amount = 0;  // minor units

  wire::Json ToJSON() const;
  static ::platform::Result<OpenCashSessionCommand> FromJSON(const wire::Json& j);
};

struct CloseCashSessionCommand {
  shared::CommandMeta meta;
  std::string id;  // the cash session; the route puts its path id here
  std::string closed_by_employee_id;
  int64_t closing_cash_amount = 0;  // minor units
  // These three reach the audit line only: nothing stores them, nothing gates on them.
  bool cashier_confirmed = false;
  std::string variance_reason;
  std::string note;

  wire::Json ToJSON() const;
  static ::platform::Result<CloseCashSessionCommand> FromJSON(const wire::Json& j);
};

struct RecordCashDrawerEventCommand {
  shared::CommandMeta meta;
  std::string cash_session_id;  // blank: the device's open session
  std::string created_by_employee_id;
  std::string event_type;  // a CashDrawerEventType, compared exactly
  int64_t amount = 0;      // minor units
  std::string reason;
  std::string note;

  wire::Json ToJSON() const;
  static ::platform::Result<RecordCashDrawerEventCommand> FromJSON(const wire::Json& j);
};

// Built by the route from its query; blank ids filter nothing, the service
// bounds limit and offset.
struct ListCashDrawerEventsCommand {
  shared::CommandMeta meta;
  std::string cash_session_id;
  std::string shift_id;
  int limit = 0;
  int offset = 0;
};

}  // namespace tarvos::pos::app::cash
