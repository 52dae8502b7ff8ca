// Log levels: signed integers, lower is more verbose; any value is allowed and
// prints as the name of its range. Pure functions.
#pragma once

#include <string_view>

namespace tarvos::platform::logging {

enum class Level : int { kTrace = -8, kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// Trimmed and upper-cased: TRACE, DEBUG, INFO, WARN or WARNING, ERROR; any
// other text, the empty one included, gives fallback.
Level ParseLevel(std::string_view text, Level fallback);

// TRACE up to -8, DEBUG -7..-4, INFO -3..0, WARN 1..4, ERROR from 5.
std::string_view LevelName(Level level);

}  // namespace tarvos::platform::logging
