// corvane's start-up and shutdown: settings, logging, the database with its
// migrations and schema check, then waiting for the stop signal.
#pragma once

#include <functional>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::cmd::corvane {

// How the process is asked to stop: take_over is called once, on the main
// thread, right before the HTTP server starts (an earlier signal ends the
// process at once); wait blocks until the stop arrives.
struct StopRequest {
  std::function<void()> take_over;
  std::function<void()> wait;
};

// Returns the first start-up error, or the result of shutting down.
::platform::Status Run(std::string_view program_path, const StopRequest& stop);

}  // namespace tarvos::cmd::corvane
