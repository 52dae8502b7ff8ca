// Text building blocks shared by the JSON and text handlers: UTF-8 aware
// trimming, JSON string escaping, backslash quoting, float and time forms.
// Internal to logging; pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/logging/text_value.h"

namespace tarvos::platform::logging {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Strips Unicode white space (ASCII blanks, U+0085, U+00A0, U+2000..., U+3000).
std::string_view TrimSpace(std::string_view text);

// Appends text as a JSON string: quotes, backslash and control characters
// escaped, invalid UTF-8 replaced by U+FFFD, U+2028/U+2029 escaped.
void AppendJSONString(std::string& out, std::string_view text);
// Appends the decimal digits of value.
void AppendInt(std::string& out, int64_t value);

// The key=value quoting of text lines, shared with quillon.
using ::platform::logging::NeedsQuoting;
using ::platform::logging::Quote;

// 1.5, 1e+21, 1e-7 (JSON number rules); NaN and infinities as "NaN", "+Inf", "-Inf".
std::string FormatJSONFloat(double value);
// Shortest %g form: 1.5, 1e+06, 1e-05, 123456.
std::string FormatTextFloat(double value);

// "2026-12-14T10:22:33.123456789Z": UTC, always nine fraction digits so lines
// sort by time as text.
std::string FormatTime(TimePoint time);

}  // namespace tarvos::platform::logging
