// The display task: loads the configuration, waits for its monitor, opens the
// web window over it with the enforcement loop beside it, and when the monitor
// disappears waits for it again. Run owns the GTK thread (the caller's);
// Stop may be called from any thread.
#pragma once

#include <string>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "velmira/config/file.h"

namespace velmira::window::gtk {
class GtkWebWindow;
}

namespace velmira::display {

class Display {
 public:
  Display(const config::ConfigFile& file, const platform::Context& parent);

  // Until Stop, the window is closed by anyone else, or a failure.
  platform::Status Run();
  void Stop();

 private:
  const config::ConfigFile& file_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;
  window::gtk::GtkWebWindow* current_ = nullptr;  // GTK thread only
};

// The host side of the page's velmiraAudioStatus: logs "audio status: ..." for
// "playing", "sink-applied" and "sink-failed", the rest only as debug lines.
void ReceiveAudioStatus(const std::string& payload);

}  // namespace velmira::display
