/*
 * Reads the monitor list through GDK, either directly or from another thread. The direct source
 * initialises GTK, then copies each monitor's values out, so the list holds no GDK pointers. The
 * threaded source queues that same call on the GTK thread and sleeps until the job hands its
 * result over, or the timeout passes. Both hand back the inner call's errors unchanged.
 */
#include "velmira/monitor/gtk/gtk_monitors.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "velmira/gtkinit/gtkinit.h"

namespace velmira::monitor::gtk {

platform::Result<std::vector<MonitorConfig>> GtkMonitorSource::GetMonitors() {
  // May be retried after a failure; once it succeeded it returns at once.
  if (auto st = gtkinit::InitGtkOnX11(); !st) return std::unexpected(st.error());
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return platform::Fail("open display: no default display");
  std::vector<MonitorConfig> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    // A monitor GDK no longer returns is skipped, so the list can be shorter than n.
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

platform::Result<std::vector<MonitorConfig>> GtkThreadMonitorSource::GetMonitors() {
  // Queueing from the GTK thread itself would block the very thread that has to run the job.
  if (gtkinit::OnGtkThread()) return inner_.GetMonitors();
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<platform::Result<std::vector<MonitorConfig>>> result;
  };
  // Owned jointly by caller and job, because after a timeout the job may still run and write its
  // result. The inner source must outlive such a late job.
  auto shared = std::make_shared<Shared>();
  gtkinit::QueueOnGtkThread([shared, &inner = inner_] {
    auto got = inner.GetMonitors();
    std::lock_guard lock(shared->mu);
    shared->result = std::move(got);
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  // The predicate covers spurious wake-ups and a result stored before the wait began.
  if (!shared->cv.wait_for(lock, timeout_, [&] { return shared->result.has_value(); })) {
    return platform::Fail("list monitors: the GTK thread did not answer in time");
  }
  return std::move(*shared->result);
}

}  // namespace velmira::monitor::gtk
