// The start-up flow that runs once before the display: the update step, the
// web runtime check, the first configuration and, on a first start, the
// question for the page address. Every step that touches the system is an
// injected operation, so the flow runs and is tested without them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/error.h"
#include "velmira/config/app_config.h"

namespace velmira::startup {

// A replacement copy of the program was started: this process ends quietly.
inline constexpr platform::Sentinel kApplicationRestartRequested{"application restart requested"};

struct DownloadProgress {
  int64_t downloaded = 0;
  int64_t total = 0;  // below 1: unknown

  bool operator==(const DownloadProgress&) const = default;
};

struct PromptAnswer {
  std::string url;
  bool use = false;
};

// What the user sees while the flow runs.
class StartupUI {
 public:
  virtual ~StartupUI() = default;
  // A message the user must see.
  virtual void Notice(const std::string& text) = 0;
  virtual void Progress(const std::string& text, DownloadProgress progress) = 0;
  virtual platform::Result<PromptAnswer> PromptURL(const std::string& current, bool first_run,
                                                   const std::string& runtime_version) = 0;
  // The current step.
  virtual void Status(const std::string& text) = 0;
};

// Only log lines: "startup: ...", "startup notice: ..."; the prompt keeps the
// current address.
class LogOnlyStartupUI final : public StartupUI {
 public:
  void Notice(const std::string& text) override;
  void Progress(const std::string& text, DownloadProgress progress) override;
  platform::Result<PromptAnswer> PromptURL(const std::string& current, bool first_run,
                                           const std::string& runtime_version) override;
  void Status(const std::string& text) override;
};

struct StartupSteps {
  std::function<platform::Result<bool>()> config_exists;
  std::function<platform::Status()> create_first_config;
  std::function<platform::Result<config::AppConfig>()> load_config;
  std::function<platform::Status(config::AppConfig&)> save_config;
  // The self-update; empty: nothing to do. kApplicationRestartRequested ends
  // the flow, any other failure is only logged.
  std::function<platform::Status(StartupUI&)> update;
  // The web runtime check: the installed version.
  std::function<platform::Result<std::string>(StartupUI&)> web_runtime;
};

// Whether the configuration file existed before this start. ui may be null
// (LogOnlyStartupUI).
platform::Result<bool> PrepareStartup(StartupUI* ui, const StartupSteps& steps);

}  // namespace velmira::startup
