// The contract between velmira and its web window module. The windows that
// hold a WebKitGTK view live in velmira-web.so beside the executable, which
// velmira loads only once the start-up flow found the library, so velmira
// itself starts without WebKitGTK and can name the package that is missing.
// The module calls back into velmira's own code (the log, the controller's
// types): velmira exports its symbols and the module links none of them.
#pragma once

#include <string_view>

#include "velmira/controller/controller.h"
#include "velmira/display/display.h"

namespace velmira::display {

inline constexpr std::string_view kModuleFile = "velmira-web.so";
inline constexpr const char* kModuleEntry = "velmira_web_window_factory";

// Fills factory with GtkWindowFactory(options).
using ModuleEntry = void (*)(const DisplayOptions& options, controller::WindowFactory& factory);

}  // namespace velmira::display
