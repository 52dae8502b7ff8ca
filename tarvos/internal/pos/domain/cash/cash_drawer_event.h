// Cash drawer events: one drawer operation (cash in, cash out, no sale, count)
// inside a cash session. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::cash {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// CashDrawerEventType. Only cash in and cash out move the expected cash of the
// close report; all four count in its breakdown.
inline constexpr std::string_view kCashDrawerEventCashIn = "cash_in";
inline constexpr std::string_view kCashDrawerEventCashOut = "cash_out";
inline constexpr std::string_view kCashDrawerEventNoSale = "no_sale";
inline constexpr std::string_view kCashDrawerEventCashCount = "cash_count";

// True for the four types above, compared exactly.
bool ValidCashDrawerEventType(std::string_view event_type);

struct CashDrawerEvent {
  std::string id;
  std::string edge_cash_drawer_event_id;
  std::string cash_session_id;
  std::string restaurant_id;  // the cash session's
  std::string device_id;      // the cash session's
  std::string shift_id;       // the cash session's shift
  std::string created_by_employee_id;
  std::string event_type;
  int64_t amount = 0;  // never negative
  std::optional<std::string> reason;  // trimmed; absent when blank
  std::optional<std::string> note;    // trimmed; absent when blank
  TimePoint occurred_at = kZeroTime;
  TimePoint created_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<CashDrawerEvent> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::cash
