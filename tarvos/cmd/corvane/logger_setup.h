// Installs the process logger: JSON lines on standard output and, unless the
// log file setting is blank, text lines appended to an owner-only file.
#pragma once

#include <functional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/cmd/corvane/settings.h"

namespace tarvos::cmd::corvane {

struct LoggerSetup {
  std::string log_file;          // empty when file logging is off
  std::function<void()> close;   // leaves the log file and ends the batching; safe to call once
};

::platform::Result<LoggerSetup> ConfigureLogger(const Settings& settings);

}  // namespace tarvos::cmd::corvane
