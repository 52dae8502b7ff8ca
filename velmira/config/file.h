// The configuration file: where it is, and loading and saving it. Every
// reader loads the file afresh; every change is one Update (load, change,
// save) under a process-wide lock, and a save writes a temporary file beside
// the old one and renames it over, so neither a crash nor a second writer
// leaves a half-written or mixed file. Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/config/source.h"
#include "platform/errors/error.h"
#include "velmira/config/app_config.h"
#include "velmira/monitor/source.h"

namespace velmira::config {

// What the file's location depends on.
struct Locator {
  platform::config::Environment env = platform::config::ProcessEnvironment();
  std::vector<std::string> args;  // the command line after the program path
  std::function<platform::Result<std::string>()> executable;  // the running executable's path
};

// "VELMIRA_CONFIG" when not empty; else the first argument, trimmed, when not
// empty and not an option; else "config.json" in the working directory when
// an entry of that name exists; else "config.json" beside the executable.
platform::Result<std::string> GetConfigPath(const Locator& locator);

class ConfigFile {
 public:
  explicit ConfigFile(Locator locator) : locator_(std::move(locator)) {}

  platform::Result<std::string> Path() const { return GetConfigPath(locator_); }
  // Whether an entry exists at the path.
  platform::Result<bool> Exists() const;
  // The normalised configuration; never writes the file.
  platform::Result<AppConfig> Load() const;
  // Normalises config in place and writes it, creating missing directories.
  platform::Status Save(AppConfig& config) const;
  // Loads, lets change edit the copy and saves it unless change fails; a
  // failed load or change leaves the file untouched.
  platform::Status Update(const std::function<platform::Status(AppConfig&)>& change) const;

 private:
  platform::Result<AppConfig> LoadFrom(const std::string& path) const;
  platform::Status SaveLocked(AppConfig& config) const;

  Locator locator_;
};

// The first configuration, from the connected monitors: the default URL, all
// monitors, the first primary one active. Fails with "no monitors found".
platform::Status PerformDiagnosticRun(const ConfigFile& file, monitor::MonitorSource& monitors);

}  // namespace velmira::config
