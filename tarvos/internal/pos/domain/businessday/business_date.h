// BusinessDateLocal: the restaurant's trading day ("YYYY-MM-DD") of an
// instant, in the restaurant's time zone. In mode "standard" a wall-clock time
// before the boundary belongs to the previous day; the rule works on the local
// time of day, so days that change to or from daylight saving time split at
// the boundary as printed on the restaurant's clock. Zones come from the
// system zoneinfo; thread-safe.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/clock.h"

namespace tarvos::pos::domain::businessday {

using ::platform::clock::TimePoint;

// timezone: an IANA name, trimmed; empty means UTC, an unknown one is
// ErrInvalidOperation "invalid restaurant timezone". Mode and boundary as
// NormalizeBusinessDayConfig takes them; its error is returned as it is.
::platform::Result<std::string> BusinessDateLocal(TimePoint t, std::string_view timezone, std::string_view mode,
                                                  std::string_view boundary);

// Any record with the restaurant's three business-day fields.
template <class R>
concept RestaurantBusinessDay = requires(const R& r) {
  { r.timezone } -> std::convertible_to<std::string_view>;
  { r.business_day_mode } -> std::convertible_to<std::string_view>;
  { r.business_day_boundary_local_time } -> std::convertible_to<std::string_view>;
};

template <RestaurantBusinessDay R>
::platform::Result<std::string> BusinessDateLocal(TimePoint t, const R& restaurant) {
  return BusinessDateLocal(t, restaurant.timezone, restaurant.business_day_mode,
                           restaurant.business_day_boundary_local_time);
}

}  // namespace tarvos::pos::domain::businessday
