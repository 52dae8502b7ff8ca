// A restaurant's business-day configuration: the mode ("standard" days start
// at a local boundary time, "24_7" days are calendar days) and the boundary
// "HH:MM". Master data validates restaurants with these rules and the
// business date uses them. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::domain::businessday {

// BusinessDayMode; an empty mode means standard.
inline constexpr std::string_view kBusinessDayModeStandard = "standard";
inline constexpr std::string_view kBusinessDayMode24x7 = "24_7";
// The boundary used when none is configured.
inline constexpr std::string_view kDefaultBusinessDayBoundary = "05:00";

struct BusinessDayConfig {
  std::string mode;      // kBusinessDayModeStandard or kBusinessDayMode24x7
  std::string boundary;  // trimmed "HH:MM"
  int boundary_minutes = 0;  // the boundary as minutes after local midnight
};

// Empty mode -> "standard", then exactly "standard" or "24_7"; the boundary
// trimmed, blank -> "05:00", and it must parse in either mode. Every failure
// is an ErrInvalidOperation.
::platform::Result<BusinessDayConfig> NormalizeBusinessDayConfig(std::string_view mode, std::string_view boundary);

// "HH:MM" (one-digit parts and a sign accepted, as decimal integers) to
// minutes after local midnight; hour 0 to 23, minute 0 to 59.
::platform::Result<int> ParseBusinessDayBoundary(std::string_view boundary);

}  // namespace tarvos::pos::domain::businessday
