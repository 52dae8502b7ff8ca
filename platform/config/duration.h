// Durations in configuration texts: "300ms", "1m30s", "2.5s", "-1.5h".
// Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/config/source.h"

namespace platform::config {

// A possibly signed sequence of decimal numbers, each with an optional fraction
// and a unit ("ns", "us", "µs", "ms", "s", "m", "h"); "0" alone is also valid.
// nullopt for anything else or a value outside the 64-bit nanosecond range.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The key's text, untrimmed, when it parses and is greater than zero; else fallback.
std::chrono::nanoseconds DurationOr(const Source& source, std::string_view key, std::chrono::nanoseconds fallback);

}  // namespace platform::config
