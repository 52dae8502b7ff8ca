// GTK started on X11 for velmira and velmira-ui. A window can be placed over a
// monitor and kept above the others only on X11; on a Wayland session that
// is XWayland. The first call opens the display; later calls return at once.
// Call InitGtkOnX11 on the thread that runs GTK; the queue from any thread.
#pragma once

#include <functional>
#include <string>

#include "platform/errors/error.h"

namespace velmira::gtkinit {

// What is missing, for the log and the helper's error output, when no X
// display can be opened: "no X display: DISPLAY is not set; ..." or
// "cannot open X display \":5\"; ...".
std::string NoDisplayMessage(const char* display);

// Restricts GDK to its X11 backend and initialises GTK once.
platform::Status InitGtkOnX11();

// Whether the caller is the thread that runs GTK's main loop.
bool OnGtkThread();

// Queues fn onto the GTK thread (the default GLib main context); queued
// functions run in order. Callable from any thread.
void QueueOnGtkThread(std::function<void()> fn);

// Runs fn on the GTK thread and waits for it; at once when called there.
void RunOnGtkThread(const std::function<void()>& fn);

}  // namespace velmira::gtkinit
