/*
 * Runs the tray application on the GTK thread and winds it down in a fixed order. A second thread
 * waits for the stop signal and asks the application to quit; once Run returns, that thread is
 * woken and joined. A third thread then runs Finish while this one keeps serving GTK, since the
 * remaining menu tasks may need it. Exit in the menu skips all this and ends the process at once.
 */
#include "velmira/cmd/velmira/tray_main.h"

#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "velmira/audio/audio.h"
#include "velmira/autostart/autostart.h"
#include "velmira/controller/controller.h"
#include "velmira/host/host.h"
#include "velmira/logging/log.h"
#include "velmira/logging/panic.h"
#include "velmira/startupui/helper_ui.h"
#include "velmira/tray/app.h"
#include "velmira/tray/ayatana/ayatana_tray.h"
#include "velmira/monitor/gtk/gtk_monitors.h"

namespace velmira::cmd::velmira {
namespace {

// Adapts the controller to the tray's Display interface by plain forwarding; it owns the
// controller, so both end together.
class ControllerDisplay final : public tray::Display {
 public:
  explicit ControllerDisplay(controller::Deps deps) : controller_(std::move(deps)) {}
  bool IsRunning() const override { return controller_.IsRunning(); }
  platform::Status Start() override { return controller_.Start(); }
  void Stop() override { controller_.Stop(); }
  void Close() override { controller_.Close(); }
  platform::Status SetURL(const std::string& url) override { return controller_.SetURL(url); }
  platform::Status SetMonitor(const std::string& name) override { return controller_.SetMonitor(name); }
  platform::Status SetAudio(const audio::AudioDevice& device) override { return controller_.SetAudio(device); }

 private:
  controller::WallpaperController controller_;
};

}  // namespace

int RunTrayApplication(const config::ConfigFile& file, monitor::MonitorSource& gtk_monitors,
                       platform::signals::StopSignal& stop, bool auto_start, controller::WindowFactory windows) {
  // The application and the display controllers hold pointers to this object and to indicator, so
  // both are declared before app and destroyed after it.
  monitor::gtk::GtkThreadMonitorSource monitors(gtk_monitors, std::chrono::seconds(2));
  auto exe = host::ExecutablePath();
  std::string helper = startupui::HelperPathForExecutable(exe ? *exe : std::string());
  tray::ayatana::AyatanaTray indicator("velmira");
  tray::TrayApplication app({
      .tray = &indicator,
      .new_display =
          [&] {
            // The factory is copied, not moved, so that a later display gets one as well.
            return std::make_unique<ControllerDisplay>(
                controller::Deps{.file = &file, .monitors = &monitors, .create_window = windows});
          },
      .file = &file,
      .monitors = &monitors,
      .list_audio = [] { return audio::ListAudioDevices(audio::DefaultRunner()); },
      .autostart_enabled = [] { return autostart::AutostartEnabled(); },
      .enable_autostart = [] { return autostart::EnableAutostart(); },
      .disable_autostart = [] { return autostart::DisableAutostart(); },
      .prompt_url = [helper](const platform::Context& ctx, const std::string& current) {
        return startupui::RunURLDialog(ctx, helper, current, false, "");
      },
      .exit_process =
          [] {
            // _Exit runs no destructors or exit handlers, so the log has to be closed by hand
            // first.
            logging::CloseFileLogging();
            std::_Exit(0);
          },
  });

  // The stop signal is logged and, on this desktop, ends the program like
  // the session expects: display closed, tray gone.
  std::thread signals([&] {
    logging::RecoverAndLogPanic("signal logger", [&] {
      int number = stop.WaitForStop();
      if (number == 0) return;  // woken because the loop ended
      logging::Logf("process signal received: {}", number == SIGINT ? "interrupt" : "terminated");
      app.Quit();
    });
  });
  app.Run(auto_start);
  logging::Log("tray application returned");
  // Without this the join would hang whenever the loop ended for a reason other than a signal.
  stop.Trigger(0);
  signals.join();

  // A menu task may still be waiting for GTK, so GTK keeps running until the
  // last one ended.
  std::atomic<bool> finished = false;
  std::thread finishing([&] {
    app.Finish();
    // Set before the wakeup: the loop below may be blocked in an iteration, and once woken it must
    // find the flag true or it would block again.
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  // The thread may still be inside the wakeup call when the loop sees the flag.
  finishing.join();
  return 0;
}

}  // namespace velmira::cmd::velmira
