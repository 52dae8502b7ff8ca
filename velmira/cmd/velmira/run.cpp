#include "velmira/cmd/velmira/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/errors/quote.h"
#include "platform/signals/signals.h"
#include "velmira/cmd/velmira/build_settings.h"
#include "velmira/cmd/velmira/tray_main.h"
#include "velmira/cmd/velmira/web_module.h"
#include "velmira/config/file.h"
#include "velmira/gtkinit/gtkinit.h"
#include "velmira/monitor/gtk/gtk_monitors.h"
#include "velmira/host/host.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/log.h"
#include "velmira/logging/panic.h"
#include "velmira/startup/runtime.h"
#include "velmira/startup/startup.h"
#include "velmira/startupui/helper_ui.h"
#include "velmira/supervisor/supervisor.h"
#include "velmira/update/self_update.h"

namespace velmira::cmd::velmira {
namespace {

std::string QuoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += platform::Quote(items[i]);
  }
  return out + "]";
}

// The note a user finds when the log beside the executable cannot be written.
void WriteLoggingFailure(const platform::Error& error) {
  std::ofstream out("velmira.log", std::ios::binary | std::ios::trunc);
  out << "failed to initialize file logging: " << error.Text() << '\n';
}

void ConfigureLoggingFromConfigFile(const config::ConfigFile& file) {
  auto loaded = file.Load();
  if (!loaded) {
    logging::Logf("debug logging config preload skipped: {}", loaded.error().Text());
    return;
  }
  config::ConfigureLoggingFromConfig(&*loaded);
  logging::Debugf("debug logging config preload output log={}", platform::Quote(loaded->log));
}

// How a new program replacing this one is started: in this working
// directory, with these arguments and the configuration found now, by its
// absolute path.
update::UpdateLaunch LaunchOfThisProgram(const config::ConfigFile& file, const std::vector<std::string>& args) {
  std::error_code ec;
  update::UpdateLaunch launch{.args = args, .workdir = std::filesystem::current_path(ec).string()};
  if (auto path = file.Path(); path) launch.config = std::filesystem::absolute(*path, ec).string();
  return launch;
}

// The start-up flow, then the tray until Exit or a stop signal. This thread
// is the GTK thread.
int RunDisplay(const config::ConfigFile& file, const std::vector<std::string>& args,
               const platform::config::Environment& env) {
  const update::UpdateBuild build = BuildSettings();
  // A program an update just installed that is not newer than the one that
  // installed it ends here, unconfirmed: the old one comes back and the
  // release is not tried again.
  if (auto st = update::CheckOfferedVersion(env, build.version); !st) {
    logging::Logf("startup flow failed: {}", st.error().Text());
    return 1;
  }
  const bool just_installed = update::ConfirmationPending(env);
  auto& stop = platform::signals::StopSignal::Install();
  if (auto st = gtkinit::InitGtkOnX11(); !st) {
    logging::Logf("startup flow failed: {}", st.error().Text());
    return 1;
  }
  monitor::gtk::GtkMonitorSource gtk_monitors;
  startup::RuntimeDeps runtime = startup::DefaultRuntimeDeps();
  runtime.restart = [&args]() -> platform::Status {
    auto exe = host::ExecutablePath();
    if (!exe) return std::unexpected(exe.error());
    return startup::RestartCurrentExecutable(*exe, args);
  };
  auto exe = host::ExecutablePath();
  // Read before the flow, which may show a notice before it loads the file.
  auto preloaded = file.Load();
  startupui::HelperStartupUI ui({.helper = startupui::HelperPathForExecutable(exe ? *exe : std::string()),
                                 .notice_timeout = preloaded ? config::NoticeTimeout(*preloaded)
                                                             : config::kDefaultNoticeTimeout});
  std::optional<controller::WindowFactory> windows;
  auto existed = startup::PrepareStartup(
      &ui, {
                   .config_exists = [&] { return file.Exists(); },
                   .create_first_config = [&] { return config::PerformDiagnosticRun(file, gtk_monitors); },
                   .load_config = [&] { return file.Load(); },
                   .save_config = [&](config::AppConfig& c) { return file.Save(c); },
                   .update =
                       [&](startup::StartupUI& ui) -> platform::Status {
                     // Just installed: this start is the update's test, not a time for another.
                     if (just_installed) {
                       ui.Status("Application update installed: version " + build.version);
                       return {};
                     }
                     return update::CheckForUpdate(ui, build, file, LaunchOfThisProgram(file, args));
                   },
                   .web_runtime = [&](startup::StartupUI& ui) -> platform::Result<std::string> {
                     auto version = startup::EnsureWebRuntime(runtime, ui);
                     if (!version) return version;
                     // The module links the runtime: loaded as soon as that is known to be there.
                     auto loaded = exe ? LoadWebWindows(*exe)
                                       : platform::Result<controller::WindowFactory>(std::unexpected(exe.error()));
                     if (!loaded) return std::unexpected(loaded.error());
                     windows = std::move(*loaded);
                     // A program an update just installed has shown here that it runs:
                     // its version taken, GTK up, WebKitGTK and its own module loaded.
                     // What follows may wait for a person (the first configuration's
                     // question) or for the tray, which says nothing about the update.
                     if (just_installed) {
                       if (auto st = update::ConfirmGoodStart(env); !st) {
                         logging::Logf("{}", st.error().Text());
                       } else {
                         logging::Logf("application update confirmed: version {}", build.version);
                       }
                     }
                     return version;
                   },
               });
  ui.Close();
  if (!existed && existed.error().Is(startup::kApplicationRestartRequested)) {
    logging::Log("application restart requested after startup flow");
    return 0;
  }
  if (!existed) {
    logging::Logf("startup flow failed: {}", existed.error().Text());
    return 1;
  }

  if (!windows) {  // the flow succeeds only past the runtime step
    logging::Log("startup flow failed: the web window module was not loaded");
    return 1;
  }
  return RunTrayApplication(file, gtk_monitors, stop, *existed, std::move(*windows));
}

}  // namespace

int Run(const Options& options) {
  std::vector<std::string> args(options.argv.size() > 1 ? options.argv.begin() + 1 : options.argv.end(),
                                options.argv.end());
  auto executable = [] { return host::ExecutablePath(); };
  config::ConfigFile file({.env = options.env, .args = args, .executable = executable});

  supervisor::Supervision supervision =
      supervisor::MaybeRunSupervisor(file, {.executable = executable, .args = args, .environment = options.environment},
                                     options.env);
  if (supervision.ran && supervision.status) return 0;
  if (supervision.ran) {
    supervisor::AppendSupervisorLog(supervisor::SupervisorLogPath(executable()),
                                    "supervisor failed, running child inline: error=" + supervision.status.error().Text());
  }

  auto exe = executable();
  platform::Status logging_ready = exe ? logging::InitFileLogging(*exe) : platform::Status(std::unexpected(exe.error()));
  if (!logging_ready) WriteLoggingFailure(logging_ready.error());

  int code = 0;
  logging::RecoverAndLogPanic("main", [&] {
    logging::Logf("application starting: pid={} version={} cxx={} args={}", ::getpid(), BuildSettings().version,
                  __VERSION__, QuoteList(options.argv));
    ConfigureLoggingFromConfigFile(file);
    code = RunDisplay(file, args, options.env);
  });
  logging::CloseFileLogging();
  return code;
}

}  // namespace velmira::cmd::velmira
