// The full-monitor window as the enforcement loop sees it: a seam over the
// native window (its bounds, its frame, its placement above other windows)
// whose calls run on the window's own thread, reached through Dispatch. The
// GTK implementation lives in window/gtk; tests use a fake.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/error.h"
#include "velmira/monitor/monitor.h"

namespace velmira::window {

struct WindowBounds {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const WindowBounds&) const = default;
};

// "{X:0 Y:0 Width:1920 Height:1080}".
std::string FormatBounds(const WindowBounds& bounds);
// The full rectangle of a monitor.
WindowBounds MonitorBounds(const monitor::MonitorConfig& monitor);

class Window {
 public:
  virtual ~Window() = default;
  // These three run on the window's thread only.
  virtual platform::Result<WindowBounds> ReadBounds() = 0;
  virtual platform::Status MakeBorderless() = 0;
  // Keeps the window above others and gives it bounds; "window handle is no
  // longer valid" once it is closed.
  virtual platform::Status ForceTopmost(const WindowBounds& bounds) = 0;
  // Closes the window (window thread).
  virtual void Destroy() = 0;

  // From any thread: queues fn on the window's thread, in order.
  virtual void Dispatch(std::function<void()> fn) = 0;
  // From any thread: false once the window was closed by anyone.
  virtual bool IsOpen() const = 0;
  // The native handle's text for log lines.
  virtual std::string Handle() const = 0;
};

// Room for one "the monitor is gone" value; putting never waits.
class MonitorGoneSignal {
 public:
  // False when a value was there already.
  bool TryPut() { return !full_.exchange(true); }
  // Takes the value; false when there was none.
  bool TryTake() { return full_.exchange(false); }

 private:
  std::atomic<bool> full_{false};
};

}  // namespace velmira::window
