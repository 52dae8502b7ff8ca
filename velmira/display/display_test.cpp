/*
 * Takes the controller through a start, two overlapping restarts and a close against a virtual X
 * server. The test's own thread runs the GTK main loop, while a driver thread makes the controller
 * calls and finally ends the loop by queueing Quit. Log lines are collected in memory and checked
 * after the loop, together with GTK's list of top-level windows.
 */
#include "velmira/display/display.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "platform/testing/temp_dir.h"
#include "velmira/logging/log.h"
#include "velmira/monitor/gtk/gtk_monitors.h"
#include "velmira/testing/xvfb.h"
#include "velmira/window/gtk/web_window.h"

namespace velmira::display {
namespace {

gboolean Quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

TEST(VelmiraGtkDisplay, TheControllerOpensRestartsAndClosesRealWindows) {
  std::string why;
  auto server = testing::Xvfb::Start(1280, 720, &why);
  if (!server) {
    if (testing::XvfbRequired()) FAIL() << why;
    GTEST_SKIP() << "no X server for the GTK display test: " << why;
  }
  ::setenv("DISPLAY", server->Display().c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  // DISPLAY must be set before this call, which opens the display it names.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto log = std::make_shared<platform::logging::MemorySink>();
  logging::RedirectForTesting(log, false);

  platform::testing::TempDir dir;
  // Variables other than the config path look unset, so the machine's own environment cannot steer
  // the configuration.
  config::ConfigFile file({.env = [path = dir.Join("config.json")](const std::string& name) -> std::optional<std::string> {
    if (name == "VELMIRA_CONFIG") return path;
    return std::nullopt;
  }});
  monitor::gtk::GtkMonitorSource gtk_monitors;
  // The plain source will do here, on the GTK thread before the loop starts. The controller is
  // called from the driver thread and gets the wrapper below.
  ASSERT_TRUE(config::PerformDiagnosticRun(file, gtk_monitors));
  ASSERT_TRUE(file.Update([](config::AppConfig& c) -> platform::Status {
    c.url = "about:blank";
    c.audio = {.id = "alsa_output.kitchen-speakers", .name = "Kitchen", .active = true};
    return {};
  }));
  ::unsetenv("PULSE_SINK");

  monitor::gtk::GtkThreadMonitorSource monitors(gtk_monitors, std::chrono::seconds(2));
  // Filled by the driver thread alone and read after it was joined, so it needs no lock.
  std::vector<platform::Status> results;
  {
    controller::WallpaperController wallpaper(
        {.file = &file, .monitors = &monitors,
         .create_window = GtkWindowFactory({.web_process_dir = VELMIRA_WEB_PROCESS_DIR})});
    std::thread driver([&] {
      results.push_back(wallpaper.Start());
      // Overlaps with the driver's own Restart. Its result is dropped; only the driver's calls are
      // required to succeed.
      std::thread other([&] { (void)wallpaper.Restart(); });
      results.push_back(wallpaper.Restart());
      other.join();
      results.push_back(platform::Status(wallpaper.IsRunning() ? platform::Status() : platform::Fail("stopped")));
      wallpaper.Close();
      // Queued after Close has returned, since closing windows needs a running loop: a function
      // waiting for the GTK thread would otherwise never be run.
      g_idle_add(Quit, nullptr);
    });
    gtk_main();
    driver.join();
  }
  for (const auto& r : results) EXPECT_TRUE(r) << r.error().Text();
  // The chosen output goes to the web processes; this process's environment,
  // which other threads read, is never changed.
  EXPECT_EQ(std::getenv("PULSE_SINK"), nullptr);
  EXPECT_EQ(WebProcessAudioSink(), "alsa_output.kitchen-speakers");
  // Start and the driver's Restart account for two; the overlapping Restart may add more, hence a
  // lower bound.
  EXPECT_GE(log->Count("audio output routed: PULSE_SINK=alsa_output.kitchen-speakers"), 2u);
  EXPECT_GE(log->Count("webview navigating: about:blank"), 2u);
  EXPECT_GE(log->Count("stopping wallpaper: hadWindow=true"), 1u);
  GList* toplevels = gtk_window_list_toplevels();
  int ours = 0;
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(it->data));
    ours += title != nullptr && std::string_view(title) == "Velmira";
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(toplevels);
  EXPECT_EQ(ours, 0) << "every window was destroyed";
  logging::RedirectForTesting(platform::logging::StderrSink(), false);
}

}  // namespace
}  // namespace velmira::display
