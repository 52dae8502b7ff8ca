// The web runtime check. Here the runtime is the WebKitGTK library: when it
// is missing, the Debian package to install is named; the download, check
// and run of an installer stay behind injected operations.
#pragma once

#include <functional>
#include <string>

#include "platform/errors/error.h"
#include "velmira/startup/installer.h"
#include "velmira/startup/startup.h"

namespace velmira::startup {

inline constexpr std::string_view kWebRuntimeDebianPackage = "libwebkit2gtk-4.1-0";

struct RuntimeDeps {
  // The installed version; empty when there is none.
  std::function<platform::Result<std::string>()> installed_version;
  std::function<platform::Result<InstallerPackage>()> select_package;
  std::function<platform::Result<std::string>(const InstallerPackage&, const ProgressFunc&)> download;
  // Checks and runs the installer at the path.
  std::function<platform::Status(const InstallerPackage&, const std::string& path)> install;
  std::function<platform::Status()> restart;
};

// The library's version from the loader ("2.44.0"), empty when it cannot be
// loaded; installing means the Debian package, so select_package fails with
// its name.
RuntimeDeps DefaultRuntimeDeps();

// The installed version; after an installation kApplicationRestartRequested.
platform::Result<std::string> EnsureWebRuntime(const RuntimeDeps& deps, StartupUI& ui);

}  // namespace velmira::startup
