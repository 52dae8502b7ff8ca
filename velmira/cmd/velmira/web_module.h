// Loading the web window module (velmira-web.so beside the executable) once
// the start-up flow found WebKitGTK. Main thread; the module stays loaded.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "velmira/controller/controller.h"

namespace velmira::cmd::velmira {

// The module's window factory; its web processes find their extension in
// "web-process" beside the executable. Fails with "load web window module
// <path>: <loader's reason>".
platform::Result<controller::WindowFactory> LoadWebWindows(const std::string& executable);

}  // namespace velmira::cmd::velmira
