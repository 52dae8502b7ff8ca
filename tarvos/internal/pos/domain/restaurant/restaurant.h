// Restaurants: the selling unit with its time zone, currency and business-day
// rule. Master data from the cloud; the node only reads them. Plain values;
// thread-safe as values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::restaurant {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// BusinessDayMode. "standard": the business date is the local date of the
// time minus the day boundary; "24_7": the local date of the time itself.
// Master data turns an empty mode into "standard".
inline constexpr std::string_view kBusinessDayModeStandard = "standard";
inline constexpr std::string_view kBusinessDayMode24x7 = "24_7";
// Boundary used when the restaurant's is blank.
inline constexpr std::string_view kDefaultBusinessDayBoundary = "05:00";

struct Restaurant {
  std::string id;
  std::string name;
  // Time-zone name; business dates are computed in it.
  std::string timezone;
  // ISO 4217 alphabetic code, trimmed and upper case.
  std::string currency;
  std::string business_day_mode;
  // Local "HH:MM" at which a business day starts.
  std::string business_day_boundary_local_time;
  bool active = false;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<Restaurant> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::restaurant
