/*
 * Loads the web window module from the executable's directory with dlopen and lets its entry
 * function fill in the window factory.
 */
#include "velmira/cmd/velmira/web_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "velmira/display/module.h"

namespace velmira::cmd::velmira {

platform::Result<controller::WindowFactory> LoadWebWindows(const std::string& executable) {
  std::filesystem::path dir = std::filesystem::path(executable).parent_path();
  std::string path = (dir / display::kModuleFile).string();
  // Every symbol resolved now, so a mismatch shows here and not at the first window.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = ::dlerror();
    return platform::Fail("load web window module " + path + ": " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<display::ModuleEntry>(::dlsym(module, display::kModuleEntry));
  if (entry == nullptr) {
    return platform::Fail("load web window module " + path + ": no " + display::kModuleEntry);
  }
  controller::WindowFactory factory;
  // For /opt/v/velmira the directory passed is /opt/v/web-process. The module is not closed
  // afterwards, as the factory may run its code.
  entry({.web_process_dir = (dir / "web-process").string()}, factory);
  return factory;
}

}  // namespace velmira::cmd::velmira
