// Employee shifts: an employee's personal working period on a device, under
// which orders are opened. Plain values; the shift service creates and closes
// them, the store keeps them. Thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::shift {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// ShiftStatus: an employee has at most one "open" shift per restaurant.
inline constexpr std::string_view kShiftStatusOpen = "open";
inline constexpr std::string_view kShiftStatusClosed = "closed";

struct Shift {
  std::string id;
  std::string restaurant_id;
  std::string device_id;
  std::string opened_by_employee_id;
  std::optional<std::string> closed_by_employee_id;
  std::string status;
  std::string business_date_local;  // "YYYY-MM-DD"
  TimePoint opened_at = kZeroTime;
  std::optional<TimePoint> closed_at;
  // Stored with the shift but never part of its JSON form, in either direction.
  int64_t opening_cash_amount = 0;
  std::optional<int64_t> closing_cash_amount;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<Shift> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::shift
