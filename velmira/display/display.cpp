#include "velmira/display/display.h"

#include <glib.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/errors/quote.h"
#include "velmira/audio/audio.h"
#include "velmira/logging/debug.h"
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

bool OnGtkThread() { return g_main_context_is_owner(g_main_context_default()); }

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

class GtkDisplayWindow final : public controller::DisplayWindow {
 public:
  ~GtkDisplayWindow() override {
    // What is still queued for this window runs before it goes: the queue is
    // first in, first out.
    if (OnGtkThread()) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      web_.reset();
    } else {
      RunOnGtkThread([this] { web_.reset(); });
    }
  }

  // GTK thread.
  platform::Status Open(const config::AppConfig& config, const monitor::MonitorConfig& placement,
                        std::function<void(const std::string&)> on_audio_status) {
    RouteAudio(config.audio);
    bool debug = logging::DebugLoggingEnabled();
    Logf("audio probe configured: active={} name={} id={}", config.audio.active, platform::Quote(config.audio.name),
         platform::Quote(config.audio.id));
    auto created = window::gtk::GtkWebWindow::Create(
        placement, {.debug = debug,
                    .probe_script = audio::BuildAudioProbeScript(config.audio.id, config.audio.name, config.audio.active),
                    .on_audio_status = std::move(on_audio_status),
                    .on_closed = [state = state_] {
                      std::lock_guard lock(state->mu);
                      state->closed = true;
                      state->cv.notify_all();
                    }});
    if (!created) return std::unexpected(created.error());
    web_ = std::move(*created);
    handle_ = web_->Handle();
    Debugf("webview created debug={}", debug);
    Logf("window positioned topmost: hwnd={} bounds={}", handle_, window::FormatBounds(window::MonitorBounds(placement)));
    web_->Navigate(config.url);
    Logf("webview navigating: {}", config.url);
    Debugf("webview Navigate input url={}", platform::Quote(config.url));
    return {};
  }

  platform::Result<window::WindowBounds> ReadBounds() override {
    if (!web_) return platform::Fail("window handle is no longer valid");
    return web_->ReadBounds();
  }
  platform::Status MakeBorderless() override {
    if (!web_) return platform::Fail("window handle is no longer valid");
    return web_->MakeBorderless();
  }
  platform::Status ForceTopmost(const window::WindowBounds& bounds) override {
    if (!web_) return platform::Fail("window handle is no longer valid");
    return web_->ForceTopmost(bounds);
  }
  void Destroy() override {
    if (web_) web_->Destroy();
  }
  void Dispatch(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>(std::move(fn)), FreeQueued);
  }
  bool IsOpen() const override {
    std::lock_guard lock(state_->mu);
    return !state_->closed;
  }
  std::string Handle() const override { return handle_; }
  void Run() override {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->closed; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<window::gtk::GtkWebWindow> web_;  // GTK thread only
  std::string handle_;
};

}  // namespace

void RunOnGtkThread(const std::function<void()>& fn) {
  if (OnGtkThread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>([&fn, done] {
                    fn();
                    std::lock_guard lock(done->mu);
                    done->done = true;
                    done->cv.notify_all();
                  }),
                  FreeQueued);
  std::unique_lock lock(done->mu);
  done->cv.wait(lock, [&] { return done->done; });
}

controller::WindowFactory GtkWindowFactory() {
  return [](const config::AppConfig& config, const monitor::MonitorConfig& placement,
            std::function<void(const std::string&)> on_audio_status)
             -> platform::Result<std::shared_ptr<controller::DisplayWindow>> {
    auto win = std::make_shared<GtkDisplayWindow>();
    platform::Status opened;
    RunOnGtkThread([&] { opened = win->Open(config, placement, std::move(on_audio_status)); });
    if (!opened) return std::unexpected(opened.error());
    return win;
  };
}

}  // namespace velmira::display
