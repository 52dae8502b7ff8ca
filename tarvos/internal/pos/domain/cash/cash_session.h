// Cash sessions: till sessions on a sales point, opened by an employee with an
// open shift and closed with counted cash. Payments, checks and drawer events
// belong to one. Plain values; thread-safe as values.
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

// CashSessionStatus: a device has at most one "open" cash session.
inline constexpr std::string_view kCashSessionStatusOpen = "open";
inline constexpr std::string_view kCashSessionStatusClosed = "closed";

struct CashSession {
  std::string id;
  std::string edge_cash_session_id;  // the session's edge-side document id for the cloud
  std::string restaurant_id;
  std::string device_id;
  std::string sales_point_id;
  std::string shift_id;
  std::string opened_by_employee_id;
  std::optional<std::string> closed_by_employee_id;
  std::string status;
  std::string business_date_local;  // "YYYY-MM-DD"
  int64_t opening_cash_amount = 0;
  std::optional<int64_t> closing_cash_amount;
  TimePoint opened_at = kZeroTime;
  std::optional<TimePoint> closed_at;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;
  int64_t sales_point_sequence = 0;  // 1 for a sales point's first session

  wire::Json ToJSON() const;
  static ::platform::Result<CashSession> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::cash
