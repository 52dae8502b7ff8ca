// The debug switch: one process-wide flag, off at start, that the
// configuration's "log" value turns on. Debug lines are formatted only when it
// is on. Read and swapped atomically; the last change wins.
#pragma once

#include <atomic>
#include <string_view>

#include "velmira/logging/log.h"

namespace velmira::logging {

std::atomic<bool>& DebugSwitch();

inline bool DebugLoggingEnabled() { return DebugSwitch().load(); }
// Returns the previous value.
inline bool SetDebugLogging(bool on) { return DebugSwitch().exchange(on); }

// Whether a "log" value asks for debug lines: "debug", trimmed, any case.
bool IsDebugLogValue(std::string_view log_value);

// Sets the switch from a "log" value; logs "debug logging enabled=<bool>"
// only when that changed it.
void ConfigureDebugLogging(std::string_view log_value);

template <class... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (!DebugLoggingEnabled()) return;
  Log("debug: " + fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace velmira::logging
