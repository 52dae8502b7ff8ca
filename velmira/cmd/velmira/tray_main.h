// The part of velmira's entry after the start-up flow: the tray application
// with the display controller behind its menu, until Exit or a stop signal.
// Runs on the GTK thread (the main thread, GTK initialised).
#pragma once

#include "platform/signals/signals.h"
#include "velmira/config/file.h"
#include "velmira/monitor/source.h"

namespace velmira::cmd::velmira {

// auto_start: the configuration existed before this start. Returns the exit
// code; Exit in the menu ends the process itself.
int RunTrayApplication(const config::ConfigFile& file, monitor::MonitorSource& gtk_monitors,
                       platform::signals::StopSignal& stop, bool auto_start);

}  // namespace velmira::cmd::velmira
