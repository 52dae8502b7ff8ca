// The connected monitors as GTK sees them on the default display: the output
// name (GdkMonitor's model, which the X11 backend sets to the RandR output
// name such as "HDMI-1") as the monitor's name, the primary flag and the full
// geometry in GTK's desktop coordinates, the ones windows are placed in.
// GTK is single-threaded: call GetMonitors on the thread that runs GTK.
#pragma once

#include <chrono>

#include "velmira/monitor/source.h"

namespace velmira::monitor::gtk {

class GtkMonitorSource final : public MonitorSource {
 public:
  // Initialises GTK on first use; an error when no display can be opened.
  platform::Result<std::vector<MonitorConfig>> GetMonitors() override;
};

// Calls another source's GetMonitors on the GTK thread and waits for it (at
// most timeout), for the enforcement loop's own thread.
class GtkThreadMonitorSource final : public MonitorSource {
 public:
  GtkThreadMonitorSource(MonitorSource& inner, std::chrono::milliseconds timeout)
      : inner_(inner), timeout_(timeout) {}
  platform::Result<std::vector<MonitorConfig>> GetMonitors() override;

 private:
  MonitorSource& inner_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velmira::monitor::gtk
