/*
 * Finds the configured monitor and keeps a window covering it. WaitForTargetMonitorWithOptions
 * polls the monitor list until the target matches, time runs out or the context is cancelled.
 * EnforceLoop lists the monitors again on each tick and dispatches RepairWindow with the bounds
 * found, until it is cancelled, the window closes or the monitor is gone. A failed listing counts
 * as no monitors in the wait, but as no answer in the loop.
 */
#include "velmira/window/enforce.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "velmira/logging/debug.h"
#include "velmira/logging/panic.h"

namespace velmira::window {
namespace {

using logging::Debugf;
using logging::Logf;
using monitor::FormatMonitor;
using monitor::FormatMonitors;
using monitor::MonitorConfig;

std::vector<MonitorConfig> Connected(monitor::MonitorSource& monitors) {
  auto list = monitors.GetMonitors();
  return list ? *list : std::vector<MonitorConfig>{};  // a failed listing is no monitor at all
}

// True for 1, 60, 120 and so on: at one poll a second, the first and then about one line a minute.
bool Logged(int n) { return n == 1 || n % 60 == 0; }

// Keeps a deadline instead of sleeping a full period after each tick, so the caller's work does
// not stretch the rhythm. With a period of 1 s and a deadline at 2.0 s, a call at 2.3 s returns at
// once and the next deadline is still 3.0 s.
class SteadyTicker final : public Ticker {
 public:
  explicit SteadyTicker(std::chrono::nanoseconds period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}
  bool Next(const platform::Context& ctx) override {
    auto now = std::chrono::steady_clock::now();
    if (next_ > now && !ctx.Sleep(next_ - now)) return false;
    // A deadline already past skips the sleep, so cancellation has to be checked here as well.
    if (ctx.Done()) return false;
    // A late tick is not made up for: the next one is a period from now.
    next_ = std::max(next_ + period_, std::chrono::steady_clock::now());
    return true;
  }

 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

// Uses the largest fitting unit below a second, and hours, minutes and seconds from there on: 1500
// ns gives "1.5µs", 250 ms gives "250ms" and 90 s gives "1m30s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d == d.zero()) return "0s";
  std::string sign = d < d.zero() ? "-" : "";
  if (d < d.zero()) d = -d;
  auto trim = [](std::string s) {
    // Zeros are cut only after a decimal point, so "1.500" becomes "1.5" and "2.000" becomes "2",
    // while a whole number such as "10" would stay intact.
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (d < microseconds(1)) return sign + fmt::format("{}ns", d.count());
  if (d < milliseconds(1)) return sign + trim(fmt::format("{:.3f}", d.count() / 1e3)) + "µs";
  if (d < seconds(1)) return sign + trim(fmt::format("{:.6f}", d.count() / 1e6)) + "ms";
  auto h = duration_cast<hours>(d);
  auto m = duration_cast<minutes>(d - h);
  auto s = d - h - m;
  std::string out = sign;
  if (h.count() > 0) out += fmt::format("{}h", h.count());
  // Minutes are printed even when zero if there are hours: 3605 s gives "1h0m5s".
  if (h.count() > 0 || m.count() > 0) out += fmt::format("{}m", m.count());
  return out + trim(fmt::format("{:.9f}", s.count() / 1e9)) + "s";
}

std::string FormatBounds(const WindowBounds& b) {
  return fmt::format("{{X:{} Y:{} Width:{} Height:{}}}", b.x, b.y, b.width, b.height);
}

WindowBounds MonitorBounds(const MonitorConfig& m) { return {m.position_x, m.position_y, m.width, m.height}; }

std::unique_ptr<Ticker> NewTicker(std::chrono::nanoseconds period) { return std::make_unique<SteadyTicker>(period); }

platform::Status SleepContext(const platform::Context& ctx, std::chrono::nanoseconds d) {
  if (ctx.Sleep(d)) return {};
  return platform::Fail(ctx.Err().value_or(platform::Error(platform::kCanceled)));
}

// Leaves a window with the right bounds untouched. Unreadable bounds count as wrong. The two
// repairs are independent: a failure in the first is logged and the second still runs, and
// EnforceLoop comes back on a later tick.
void RepairWindow(Window& window, const WindowBounds& desired) {
  auto current = window.ReadBounds();
  if (current && *current == desired) return;
  if (current) {
    Logf("window repair needed: current={} desired={}", FormatBounds(*current), FormatBounds(desired));
  } else {
    Logf("window bounds read failed, repairing anyway: {}", current.error().Text());
  }
  if (auto st = window.MakeBorderless(); !st) Logf("borderless repair failed: {}", st.error().Text());
  if (auto st = window.ForceTopmost(desired); !st) Logf("topmost repair failed: {}", st.error().Text());
}

void EnforceLoop(const platform::Context& ctx, Window& window, MonitorGoneSignal& gone, const MonitorConfig& target,
                 monitor::MonitorSource& monitors, Ticker& ticker) {
  logging::RecoverAndLogPanic("enforce loop", [&] {
    Debugf("enforceLoop input hwnd={} target={}", window.Handle(), FormatMonitor(target));
    // Counts only the ticks that found the monitor; a failed listing does not add to it.
    int ticks = 0;
    for (;;) {
      if (!ticker.Next(ctx)) {
        Debugf("enforceLoop output cancelled error={} attempts={}", ctx.Err() ? ctx.Err()->Text() : "<nil>", ticks);
        return;
      }
      if (!window.IsOpen()) {
        Debugf("enforceLoop output window closed attempts={}", ticks);
        return;
      }
      // Connected is not used here: it turns a failed listing into an empty list, which would read
      // as a vanished monitor and destroy the window.
      auto listed = monitors.GetMonitors();
      if (!listed) {
        // Not an answer about the monitor: the next tick asks again.
        Debugf("enforceLoop monitor list failed: {}", listed.error().Text());
        continue;
      }
      const std::vector<MonitorConfig>& connected = *listed;
      monitor::MatchResult match = monitor::FindBestMonitorWithReason(target, connected);
      // The signal is put before the destroy is dispatched, so it is already there when the window
      // goes.
      if (!match.matched) {
        Logf("target monitor disappeared: target={} reason={} connected={}", FormatMonitor(target), match.reason,
             FormatMonitors(connected));
        (void)gone.TryPut();  // already full: the display task knows
        window.Dispatch([&window] { logging::RecoverAndLogPanic("monitor missing destroy dispatch", [&] { window.Destroy(); }); });
        return;
      }
      ++ticks;
      // The bounds come from the monitor as listed now, not from the target, so the window follows
      // a change of position or resolution.
      WindowBounds desired = MonitorBounds(match.monitor);
      if (Logged(ticks)) {
        Debugf("enforceLoop heartbeat tick={} desired={} matchReason={}", ticks, FormatBounds(desired), match.reason);
      }
      // desired is copied because it ends with this iteration; window is held by reference and
      // must outlive the dispatched call. The callback has its own guard, since the outer one
      // covers it only while this loop is on the stack.
      window.Dispatch([&window, desired] {
        logging::RecoverAndLogPanic("enforce dispatch", [&] { RepairWindow(window, desired); });
      });
    }
  });
}

platform::Result<MonitorConfig> WaitForTargetMonitorWithOptions(const platform::Context& ctx,
                                                                const config::AppConfig& config,
                                                                monitor::MonitorSource& monitors, WaitOptions options) {
  // A zero or negative interval would make the loop spin without a pause. An empty sleep or now
  // gets the real one, so callers can supply their own clock.
  if (options.poll_interval < std::chrono::nanoseconds(1)) options.poll_interval = std::chrono::seconds(1);
  if (!options.sleep) options.sleep = SleepContext;
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  Debugf("waitForTargetMonitor input maxWait={} pollInterval={}", FormatDuration(options.max_wait),
         FormatDuration(options.poll_interval));
  const auto start = options.now();
  for (int attempt = 1;; ++attempt) {
    std::vector<MonitorConfig> connected = Connected(monitors);
    // Having no active monitor in the configuration is not an error; the search goes on until the
    // time limit or cancellation.
    const MonitorConfig* target = monitor::ActiveMonitor(config.monitors);
    bool logged = Logged(attempt);
    if (logged) {
      Debugf("monitor search attempt={} connected={} hasTarget={} target={}", attempt, FormatMonitors(connected),
             target != nullptr, target ? FormatMonitor(*target) : "");
    }
    if (target) {
      monitor::MatchResult match = monitor::FindBestMonitorWithReason(*target, connected);
      if (match.matched) {
        if (logged) {
          Logf("monitor search attempt {}: matched target={} as={} reason={}", attempt, FormatMonitor(*target),
               FormatMonitor(match.monitor), match.reason);
        }
        return match.monitor;
      }
      if (logged) {
        Logf("monitor search attempt {}: no match target={} reason={} connected={}", attempt, FormatMonitor(*target),
             match.reason, FormatMonitors(connected));
      }
    } else if (logged) {
      Logf("monitor search attempt {}: no active monitor in config; connected={}", attempt, FormatMonitors(connected));
    }
    auto pause = options.poll_interval;
    // A max_wait of zero or less sets no limit. The limit is tested after the search, so a monitor
    // found at the last moment still counts.
    if (options.max_wait > options.max_wait.zero()) {
      auto elapsed = options.now() - start;
      if (elapsed >= options.max_wait) {
        Logf("monitor search timed out after {} attempts", attempt);
        return platform::Fail("target monitor was not found");
      }
      // Shortens the last pause to end at the limit: with 2.5 s and a 1 s interval, searches run
      // at about 0, 1, 2 and 2.5 s, and the fourth one times out if it finds nothing.
      pause = std::min<std::chrono::nanoseconds>(pause, options.max_wait - elapsed);
    }
    // Checked before the pause, so an already cancelled context ends the wait whatever the
    // supplied sleep does.
    if (auto err = ctx.Err()) {
      Logf("monitor search cancelled after {} attempts", attempt);
      return platform::Fail(*err);
    }
    if (auto st = options.sleep(ctx, pause); !st) {
      Logf("monitor search cancelled after {} attempts", attempt);
      return std::unexpected(st.error());
    }
  }
}

platform::Result<MonitorConfig> WaitForTargetMonitor(const platform::Context& ctx, const config::AppConfig& config,
                                                     monitor::MonitorSource& monitors) {
  return WaitForTargetMonitorWithOptions(ctx, config, monitors, {});
}

}  // namespace velmira::window
