#include "velmira/cmd/velmira/run.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/errors/quote.h"
#include "platform/signals/signals.h"
#include "velmira/config/file.h"
#include "velmira/controller/controller.h"
#include "velmira/display/display.h"
#include "velmira/monitor/gtk/gtk_monitors.h"
#include "velmira/host/host.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/log.h"
#include "velmira/logging/panic.h"
#include "velmira/startup/runtime.h"
#include "velmira/startup/startup.h"
#include "velmira/supervisor/supervisor.h"
#include "velmira/update/self_update.h"
#include "velmira/window/gtk/web_window.h"

#ifndef VELMIRA_VERSION
#define VELMIRA_VERSION "dev"
#endif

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

gboolean QuitGtk(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The start-up flow, then the display until a stop signal. This thread is the
// GTK thread; the controller is driven from another one, since its Start waits
// for GTK.
int RunDisplay(const config::ConfigFile& file, const std::vector<std::string>& args) {
  auto& stop = platform::signals::StopSignal::Install();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    logging::Logf("startup flow failed: open display \"{}\": cannot open display", name ? name : "");
    return 1;
  }
  monitor::gtk::GtkMonitorSource gtk_monitors;
  startup::RuntimeDeps runtime = startup::DefaultRuntimeDeps();
  runtime.restart = [&args]() -> platform::Status {
    auto exe = host::ExecutablePath();
    if (!exe) return std::unexpected(exe.error());
    return startup::RestartCurrentExecutable(*exe, args);
  };
  auto existed = startup::PrepareStartup(
      nullptr, {
                   .config_exists = [&] { return file.Exists(); },
                   .create_first_config = [&] { return config::PerformDiagnosticRun(file, gtk_monitors); },
                   .load_config = [&] { return file.Load(); },
                   .save_config = [&](config::AppConfig& c) { return file.Save(c); },
                   .update = [&](startup::StartupUI& ui) { return update::CheckForUpdate(ui, VELMIRA_VERSION, file, args); },
                   .web_runtime = [&](startup::StartupUI& ui) { return startup::EnsureWebRuntime(runtime, ui); },
               });
  if (!existed && existed.error().Is(startup::kApplicationRestartRequested)) return 0;
  if (!existed) {
    logging::Logf("startup flow failed: {}", existed.error().Text());
    return 1;
  }

  window::gtk::GtkThreadMonitorSource monitors(gtk_monitors, std::chrono::seconds(2));
  controller::WallpaperController wallpaper(
      {.file = &file, .monitors = &monitors, .create_window = display::GtkWindowFactory()});
  std::thread driver([&] {
    logging::RecoverAndLogPanic("display driver", [&] { (void)wallpaper.Start(); });  // Start logs a failure
    int number = stop.WaitForStop();
    logging::Logf("process signal received: {}", number == SIGINT ? "interrupt" : "terminated");
    wallpaper.Close();
    g_idle_add(QuitGtk, nullptr);
  });
  gtk_main();
  driver.join();
  logging::Log("application exiting");
  return 0;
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
    logging::Logf("application starting: pid={} version={} cxx={} args={}", ::getpid(), VELMIRA_VERSION, __VERSION__,
                  QuoteList(options.argv));
    ConfigureLoggingFromConfigFile(file);
    code = RunDisplay(file, args);
  });
  logging::CloseFileLogging();
  return code;
}

}  // namespace velmira::cmd::velmira
