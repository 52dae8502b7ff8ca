// velmira-web.so: velmira's web windows, loaded at run time (see
// velmira/display/module.h).
#include "velmira/display/module.h"

extern "C" void velmira_web_window_factory(const velmira::display::DisplayOptions& options,
                                           velmira::controller::WindowFactory& factory) {
  factory = velmira::display::GtkWindowFactory(options);
}

// The entry keeps the contract's type.
[[maybe_unused]] static constexpr velmira::display::ModuleEntry kEntryType = velmira_web_window_factory;
