#include "velmira/display/display.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "platform/errors/quote.h"
#include "velmira/audio/audio.h"
#include "velmira/controller/controller.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/panic.h"
#include "velmira/monitor/gtk/gtk_monitors.h"
#include "velmira/window/enforce.h"
#include "velmira/window/gtk/web_window.h"

namespace velmira::display {
namespace {

using logging::Debugf;
using logging::Logf;

gboolean RunQueued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void FreeQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void QuitMainLoop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The wait for a monitor runs before any main loop: it keeps GTK's events
// flowing so that a monitor plugged in meanwhile is seen.
platform::Status PumpingSleep(const platform::Context& ctx, std::chrono::nanoseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  for (;;) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (auto err = ctx.Err()) return platform::Fail(*err);
    auto left = end - std::chrono::steady_clock::now();
    if (left <= left.zero()) return {};
    if (!ctx.Sleep(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50)))) {
      return platform::Fail(ctx.Err().value_or(platform::Error(platform::kCanceled)));
    }
  }
}

// The web engine's audio goes to the sound server's default sink unless
// PULSE_SINK names another; its web processes take it from the environment
// when they start, so it is set before each window.
void RouteAudio(const config::AudioConfig& audio) {
  static const std::optional<std::string> original = [] {
    const char* v = std::getenv("PULSE_SINK");
    return v ? std::optional<std::string>(v) : std::nullopt;
  }();
  if (audio.active && !audio.id.empty()) {
    ::setenv("PULSE_SINK", audio.id.c_str(), 1);
    Logf("audio output routed: PULSE_SINK={}", audio.id);
  } else if (original) {
    ::setenv("PULSE_SINK", original->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SINK");
  }
}

}  // namespace

void ReceiveAudioStatus(const std::string& payload) {
  Debugf("receiveAudioStatus input payload={}", payload);
  controller::LogAudioStatus(payload);
  Debugf("receiveAudioStatus output stored=true");
}

Display::Display(const config::ConfigFile& file, const platform::Context& parent) : file_(file) {
  auto [ctx, cancel] = platform::Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

void Display::Stop() {
  cancel_();
  g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>([this] {
                    if (current_ != nullptr) current_->Destroy();
                    QuitMainLoop();
                  }),
                  FreeQueued);
}

platform::Status Display::Run() {
  monitor::gtk::GtkMonitorSource monitors;
  for (;;) {
    if (ctx_.Done()) return {};
    auto config = file_.Load();
    if (!config) return platform::Fail(platform::Error::Wrap(config.error(), "load config failed: "));
    config::ConfigureLoggingFromConfig(&*config);
    const monitor::MonitorConfig* target = monitor::ActiveMonitor(config->monitors);
    auto placed = window::WaitForTargetMonitorWithOptions(ctx_, *config, monitors, {.sleep = PumpingSleep});
    if (!placed) {
      if (ctx_.Done()) return {};
      return std::unexpected(placed.error());
    }
    RouteAudio(config->audio);
    bool debug = logging::DebugLoggingEnabled();
    Logf("audio probe configured: active={} name={} id={}", config->audio.active, platform::Quote(config->audio.name),
         platform::Quote(config->audio.id));
    auto created = window::gtk::GtkWebWindow::Create(
        *placed, {.debug = debug,
                  .probe_script = audio::BuildAudioProbeScript(config->audio.id, config->audio.name, config->audio.active),
                  .on_audio_status = ReceiveAudioStatus,
                  .on_closed = QuitMainLoop});
    if (!created) return std::unexpected(created.error());
    std::unique_ptr<window::gtk::GtkWebWindow> web = std::move(*created);
    Debugf("webview created debug={}", debug);
    window::WindowBounds bounds = window::MonitorBounds(*placed);
    Logf("window positioned topmost: hwnd={} bounds={}", web->Handle(), window::FormatBounds(bounds));
    web->Navigate(config->url);
    Logf("webview navigating: {}", config->url);
    Debugf("webview Navigate input url={}", platform::Quote(config->url));

    current_ = web.get();
    window::MonitorGoneSignal gone;
    auto [loop_ctx, cancel_loop] = platform::Context::WithCancel(ctx_);
    window::gtk::GtkThreadMonitorSource loop_monitors(monitors, std::chrono::seconds(2));
    std::thread enforcer([&, loop_ctx = loop_ctx] {
      auto ticker = window::NewTicker(std::chrono::seconds(1));
      window::EnforceLoop(loop_ctx, *web, gone, *target, loop_monitors, *ticker);
    });
    if (!ctx_.Done() && web->IsOpen()) gtk_main();
    cancel_loop();
    enforcer.join();
    current_ = nullptr;
    web->Destroy();
    // Run what is still queued for this window before it goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    web.reset();
    if (gone.TryTake()) continue;  // wait for the monitor to come back
    if (!ctx_.Done()) Logf("web window closed");
    return {};
  }
}

}  // namespace velmira::display
