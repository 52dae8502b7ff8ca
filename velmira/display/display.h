// The controller's windows in GTK. GTK lives on one thread for the whole
// process, the caller of gtk_main; the display tasks reach it only by queueing
// onto the default GLib main context, so the controller is never called from
// that thread (its Start waits for the GTK thread).
#pragma once

#include <functional>

#include "velmira/controller/controller.h"

namespace velmira::display {

// Opens GtkWebWindows for the controller: the chosen audio output routed, the
// probe script added, the page loaded.
controller::WindowFactory GtkWindowFactory();

// Runs fn on the GTK thread and waits for it; at once when called there.
void RunOnGtkThread(const std::function<void()>& fn);

}  // namespace velmira::display
