// Keeping the window on its monitor: waiting until the configured monitor is
// connected, and the enforcement loop that once a second re-matches it, puts
// a moved or resized window back (frame and placement included) and closes the
// window when the monitor is gone. The loop runs on its own thread and touches
// the window only through Dispatch.
#pragma once

#include <chrono>
#include <functional>

#include "platform/context/context.h"
#include "velmira/config/app_config.h"
#include "velmira/monitor/source.h"
#include "velmira/window/window.h"

namespace velmira::window {

// "1s", "2m5s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The loop's clock: Next blocks until the next tick; false when ctx ended.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual bool Next(const platform::Context& ctx) = 0;
};
// Ticks every period on the steady clock.
std::unique_ptr<Ticker> NewTicker(std::chrono::nanoseconds period);

// Runs until ctx ends, the window is closed, or the target is no longer
// matched (then gone gets a value and the window is destroyed).
void EnforceLoop(const platform::Context& ctx, Window& window, MonitorGoneSignal& gone,
                 const monitor::MonitorConfig& target, monitor::MonitorSource& monitors, Ticker& ticker);

// The repair step (window thread): nothing while the bounds are right, else
// borderless and topmost at desired, each failure logged.
void RepairWindow(Window& window, const WindowBounds& desired);

// The context's error when it ended before d passed.
platform::Status SleepContext(const platform::Context& ctx, std::chrono::nanoseconds d);

struct WaitOptions {
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(1);  // below 1 ns: 1 s
  std::chrono::nanoseconds max_wait{0};                               // 0 or less: no limit
  std::function<platform::Status(const platform::Context&, std::chrono::nanoseconds)> sleep;  // SleepContext
  std::function<std::chrono::steady_clock::time_point()> now;                                 // steady clock
};

// Polls until the configuration's target monitor is matched; fails with
// "target monitor was not found" after max_wait, or with the context's error.
platform::Result<monitor::MonitorConfig> WaitForTargetMonitorWithOptions(const platform::Context& ctx,
                                                                         const config::AppConfig& config,
                                                                         monitor::MonitorSource& monitors,
                                                                         WaitOptions options);
platform::Result<monitor::MonitorConfig> WaitForTargetMonitor(const platform::Context& ctx,
                                                              const config::AppConfig& config,
                                                              monitor::MonitorSource& monitors);

}  // namespace velmira::window
