#include "velmira/cmd/velmira/run.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/errors/quote.h"
#include "platform/signals/signals.h"
#include "velmira/config/file.h"
#include "velmira/display/display.h"
#include "velmira/monitor/gtk/gtk_monitors.h"
#include "velmira/host/host.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/log.h"
#include "velmira/logging/panic.h"
#include "velmira/supervisor/supervisor.h"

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

// The first configuration when there is none, then the display until a stop
// signal or until its window is closed.
int RunDisplay(const config::ConfigFile& file) {
  auto exists = file.Exists();
  if (!exists) {
    logging::Logf("startup flow failed: config check failed: {}", exists.error().Text());
    return 1;
  }
  if (!*exists) {
    monitor::gtk::GtkMonitorSource monitors;
    if (auto st = config::PerformDiagnosticRun(file, monitors); !st) {
      logging::Logf("startup flow failed: diagnostic run failed: {}", st.error().Text());
      return 1;
    }
  }
  display::Display display(file, platform::Context::Background());
  auto& stop = platform::signals::StopSignal::Install();
  std::thread signals([&] {
    int number = stop.WaitForStop();
    if (number == 0) return;  // the display ended by itself
    logging::Logf("process signal received: {}", number == SIGINT ? "interrupt" : "terminated");
    display.Stop();
  });
  platform::Status status = display.Run();
  stop.Trigger(0);
  signals.join();
  if (!status) {
    logging::Logf("display failed: {}", status.error().Text());
    return 1;
  }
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
    code = RunDisplay(file);
  });
  logging::CloseFileLogging();
  return code;
}

}  // namespace velmira::cmd::velmira
