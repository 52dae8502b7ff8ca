/*
 * Keeps the debug flag in a function-local static, ready on first use even during start-up, and
 * turns the configuration's text into its value.
 */
#include "velmira/logging/debug.h"

#include "platform/text/text.h"

namespace velmira::logging {

std::atomic<bool>& DebugSwitch() {
  static std::atomic<bool> on{false};
  return on;
}

bool IsDebugLogValue(std::string_view log_value) {
  return platform::text::AsciiLower(platform::text::TrimSpace(log_value)) == "debug";
}

void ConfigureDebugLogging(std::string_view log_value) {
  bool on = IsDebugLogValue(log_value);
  // The swap returns the old value, so repeating a setting logs nothing. Logf ignores the switch,
  // so turning it off is logged too.
  if (SetDebugLogging(on) != on) Logf("debug logging enabled={}", on);
}

}  // namespace velmira::logging
