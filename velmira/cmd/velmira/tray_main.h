// The part of velmira's entry after the start-up flow: the tray application
// with the display controller behind its menu, until Exit or a stop signal.
// Runs on the GTK thread (the main thread, GTK initialised).
#pragma once

#include <functional>

#include "platform/signals/signals.h"
#include "velmira/config/file.h"
#include "velmira/controller/controller.h"
#include "velmira/monitor/source.h"

namespace velmira::cmd::velmira {

// auto_start: the configuration existed before this start; windows: the web
// window module's. Returns the exit code; Exit in the menu ends the process
// itself.
int RunTrayApplication(const config::ConfigFile& file, monitor::MonitorSource& gtk_monitors,
                       platform::signals::StopSignal& stop, bool auto_start, controller::WindowFactory windows);

}  // namespace velmira::cmd::velmira
