// corvane's start-up and shutdown: settings, logging, the database with its
// migrations and schema check, then waiting for the stop signal.
#pragma once

#include <functional>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::cmd::corvane {

// Blocks until the process is asked to stop.
using WaitForStop = std::function<void()>;

// Returns the first start-up error, or the result of shutting down.
::platform::Status Run(std::string_view program_path, const WaitForStop& wait_for_stop);

}  // namespace tarvos::cmd::corvane
