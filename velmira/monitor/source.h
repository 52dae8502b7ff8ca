// The seam to the system's list of connected monitors. The GTK implementation
// lives in monitor/gtk; tests use a fixed list.
#pragma once

#include <vector>

#include "platform/errors/error.h"
#include "velmira/monitor/monitor.h"

namespace velmira::monitor {

class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // The connected monitors in the system's order (active false), possibly
  // none; an error when the system cannot be asked at all.
  virtual platform::Result<std::vector<MonitorConfig>> GetMonitors() = 0;
};

}  // namespace velmira::monitor
