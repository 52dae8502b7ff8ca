// The text forms of a time: exchanged as UTC RFC 3339 with "Z" and up to nine
// fraction digits, trailing zeros dropped; stored with all nine. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"

namespace platform::clock {

// The zero time: year 1, January 1, 00:00:00 UTC.
inline constexpr TimePoint kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// "2025-03-01T05:00:00Z", "2025-03-01T05:00:00.5Z"; kZeroTime gives
// "0001-01-01T00:00:00Z".
std::string FormatRFC3339(TimePoint t);
// "2025-03-01T05:00:00.000000000Z": always nine fraction digits, so that the
// texts of one width sort as their times do (a stored time's form).
std::string FormatRFC3339Fixed(TimePoint t);
// RFC 3339 with an optional fraction of up to nine digits and "Z" or a numeric
// offset; nullopt when the text does not parse. "0001-01-01T00:00:00Z" reads
// as kZeroTime.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace platform::clock
