/*
 * Finds out whether WebKitGTK can be loaded and, if not, takes the application through installing
 * it and restarting. EnsureWebRuntime holds the order of steps and calls the injected operations,
 * each needing the result of the one before: package, then path, then a second version check.
 * DefaultRuntimeDeps supplies those operations for this platform, except the restart. Each failure
 * gets a prefix naming its step.
 */
#include "velmira/startup/runtime.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include "platform/errors/quote.h"

namespace velmira::startup {
namespace {

using platform::Error;

platform::Result<std::string> LoadedWebKitVersion() {
  void* lib = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return std::string();  // not installed
  using VersionPart = unsigned (*)();
  // The functions are looked up by name, so the program can start without the library and the
  // version is the one actually loaded.
  auto major = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_major_version"));
  auto minor = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_micro_version"));
  // Never closed: unloading a GTK library that registered types and threads
  // is not safe, and the display loads it anyway.
  if (major == nullptr || minor == nullptr || micro == nullptr) {
    return platform::Fail("read the WebKitGTK version: the library lacks its version functions");
  }
  return fmt::format("{}.{}.{}", major(), minor(), micro());
}

}  // namespace

RuntimeDeps DefaultRuntimeDeps() {
  return {
      .installed_version = LoadedWebKitVersion,
      .select_package = []() -> platform::Result<InstallerPackage> {
        // With these defaults a missing runtime ends here, before any download or notice.
        return platform::Fail(fmt::format("the WebKitGTK runtime is not installed; install the Debian package {}",
                                          platform::Quote(kWebRuntimeDebianPackage)));
      },
      .download = [](const InstallerPackage& package,
                     const ProgressFunc& progress) { return DownloadInstaller(package, progress); },
      .install =
          [](const InstallerPackage& package, const std::string& path) {
            // RunVerifiedInstaller calls this check before it returns, so capturing package by
            // reference is enough.
            return RunVerifiedInstaller(path, {"/silent", "/install"}, [&](const std::string& checked) {
              return VerifyInstallerDigest(checked, package.sha256);
            });
          },
      .restart = nullptr,  // the entry supplies it: it knows the command line
  };
}

platform::Result<std::string> EnsureWebRuntime(const RuntimeDeps& deps, StartupUI& ui) {
  auto version = deps.installed_version();
  if (!version) return platform::Fail(Error::Wrap(version.error(), "check WebKitGTK runtime failed: "));
  // An empty version means not installed and leads on to installation, while a failed query has
  // already returned above.
  if (!version->empty()) {
    ui.Status("WebKitGTK runtime found: " + *version);
    return *version;
  }
  auto package = deps.select_package();
  if (!package) return platform::Fail(Error::Wrap(package.error(), "select WebKitGTK installer failed: "));
  // Shown only once a package is known, so the user is not promised a download that cannot start.
  ui.Notice(
      "WebKitGTK runtime is not installed. The app will download the full standalone installer, install it, then "
      "restart.");
  const std::string downloading = "Downloading WebKitGTK runtime standalone installer";
  ui.Status(downloading);
  auto path = deps.download(*package, [&](DownloadProgress p) { ui.Progress(downloading, p); });
  if (!path) return platform::Fail(Error::Wrap(path.error(), "download WebKitGTK installer failed: "));

  // Deletes the download on each return below, whether installing, checking or restarting fails or
  // succeeds. It is set up only after the download has succeeded, when there is a path to remove.
  struct Removed {
    std::string path;
    ~Removed() { RemoveInstaller(path); }
  } removed{*path};

  ui.Status("Installing WebKitGTK runtime");
  if (auto st = deps.install(*package, *path); !st) {
    return platform::Fail(Error::Wrap(st.error(), "install WebKitGTK runtime failed: "));
  }
  // A successful exit of the installer is not taken as proof; the version is asked for again.
  auto installed = deps.installed_version();
  if (!installed) return platform::Fail(Error::Wrap(installed.error(), "verify WebKitGTK runtime failed: "));
  if (installed->empty()) return platform::Fail("WebKitGTK runtime installation finished, but runtime is still not detected");
  ui.Notice("WebKitGTK runtime was installed. The app will restart now.");
  ui.Status("Restarting application");
  // Calling an empty std::function would throw, so this becomes an ordinary error.
  if (!deps.restart) return platform::Fail("restart application failed: no way to restart is set");
  if (auto st = deps.restart(); !st) {
    return platform::Fail(Error::Wrap(st.error(), "restart application failed: "));
  }
  // Success also comes back as an error, so that the caller stops starting up. It has to tell this
  // value from a real failure.
  return platform::Fail(kApplicationRestartRequested);
}

}  // namespace velmira::startup
