/*
 * Runs the start-up steps in a fixed order: update, web runtime, configuration, then the address
 * prompt on a first start. A failed update is logged and passed over unless it asks for a restart,
 * while a failure in a later step ends the flow. The result tells whether the configuration
 * existed beforehand, not whether the user accepted the prompt.
 */
#include "velmira/startup/startup.h"

#include "platform/errors/quote.h"
#include "velmira/logging/debug.h"

namespace velmira::startup {

using logging::Debugf;
using logging::Logf;

void LogOnlyStartupUI::Notice(const std::string& text) { Logf("startup notice: {}", text); }

void LogOnlyStartupUI::Progress(const std::string& text, DownloadProgress p) {
  if (p.total < 1) {
    Logf("startup: {} ({} bytes)", text, p.downloaded);
  } else {
    Logf("startup: {} ({}/{} bytes)", text, p.downloaded, p.total);
  }
}

platform::Result<PromptAnswer> LogOnlyStartupUI::PromptURL(const std::string& current, bool, const std::string&) {
  return PromptAnswer{.url = current, .use = true};
}

void LogOnlyStartupUI::Status(const std::string& text) { Logf("startup: {}", text); }

platform::Result<bool> PrepareStartup(StartupUI* given, const StartupSteps& steps) {
  LogOnlyStartupUI log_only;
  // The fallback lives on this stack frame, so steps must not keep the reference they are given.
  StartupUI& ui = given ? *given : log_only;

  ui.Status("Checking for application updates");
  if (steps.update) {
    if (auto st = steps.update(ui); !st) {
      // Passed on without a prefix so that the caller can still match the sentinel.
      if (st.error().Is(kApplicationRestartRequested)) return std::unexpected(st.error());
      Logf("startup update check skipped: {}", st.error().Text());
      ui.Status("Application update check skipped");
    }
  }

  ui.Status("Checking WebKitGTK runtime");
  // Unlike update, this step and the configuration steps are called without a test for empty, so
  // they must be set.
  auto version = steps.web_runtime(ui);
  if (!version) return std::unexpected(version.error());

  auto existed = steps.config_exists();
  if (!existed) return platform::Fail(platform::Error::Wrap(existed.error(), "config check failed: "));
  // The answer from before the creation is kept, so it stays false below and leads to the prompt.
  if (!*existed) {
    ui.Status("Creating initial config");
    if (auto st = steps.create_first_config(); !st) {
      return platform::Fail(platform::Error::Wrap(st.error(), "diagnostic run failed: "));
    }
  }
  auto config = steps.load_config();
  if (!config) return platform::Fail(platform::Error::Wrap(config.error(), "load config failed: "));
  config::ConfigureLoggingFromConfig(&*config);
  Debugf("prepareStartup config loaded existed={} url={} log={} webRuntime={}", *existed, platform::Quote(config->url),
         platform::Quote(config->log), platform::Quote(*version));
  if (*existed) return true;

  auto answer = ui.PromptURL(config->url, true, *version);
  if (!answer) return platform::Fail(platform::Error::Wrap(answer.error(), "startup URL prompt failed: "));
  // Declining skips the save, but the configuration created above stays in place.
  if (!answer->use) return false;
  (void)config::SetConfigURL(*config, answer->url);  // a blank answer keeps the address
  if (auto st = steps.save_config(*config); !st) {
    return platform::Fail(platform::Error::Wrap(st.error(), "save config failed: "));
  }
  return false;
}

}  // namespace velmira::startup
