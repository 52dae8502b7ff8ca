#include "velmira/monitor/gtk/gtk_monitors.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace velmira::monitor::gtk {

platform::Result<std::vector<MonitorConfig>> GtkMonitorSource::GetMonitors() {
  // gtk_init_check may be retried after a failure; once it succeeded it is a no-op.
  if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    return platform::Fail(std::string("open display \"") + (name ? name : "") + "\": cannot open display");
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return platform::Fail("open display: no default display");
  std::vector<MonitorConfig> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m == nullptr) continue;
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const char* model = gdk_monitor_get_model(m);
    out.push_back({.name = model ? model : "",
                   .is_primary = gdk_monitor_is_primary(m) != FALSE,
                   .position_x = r.x,
                   .position_y = r.y,
                   .width = r.width,
                   .height = r.height});
  }
  return out;
}

}  // namespace velmira::monitor::gtk
