// The controller's windows in GTK. GTK lives on one thread for the whole
// process, the caller of gtk_main; the display tasks reach it only by queueing
// onto the default GLib main context, so the controller is never called from
// that thread (its Start waits for the GTK thread).
#pragma once

#include <string>

#include "velmira/controller/controller.h"

namespace velmira::display {

struct DisplayOptions {
  // The web process extension's directory: it hands each web process the
  // chosen audio output. Empty: web processes keep the sound server's default.
  std::string web_process_dir;
};

// Opens GtkWebWindows for the controller: the chosen audio output routed, the
// probe script added, the page loaded.
controller::WindowFactory GtkWindowFactory(DisplayOptions options = {});

// The sound server's sink the next web process is given ("" for the
// default). GTK thread.
std::string WebProcessAudioSink();

}  // namespace velmira::display
