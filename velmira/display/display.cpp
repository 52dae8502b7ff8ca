/*
 * Turns a request for a display window into a web view living on the GTK thread, behind an object
 * that other threads can hold. The factory blocks its caller while Open records the audio sink,
 * builds the window and starts loading the page. After that, a close is passed through one
 * mutex-guarded State, which Run and IsOpen read without touching the web view. The chosen sink is
 * kept for the whole process and is read again when WebKit sets up another web process.
 */
#include "velmira/display/display.h"

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <mutex>

#include "platform/errors/quote.h"
#include "velmira/audio/audio.h"
#include "velmira/gtkinit/gtkinit.h"
#include "velmira/logging/debug.h"
#include "velmira/window/gtk/web_window.h"

namespace velmira::display {
namespace {

using logging::Debugf;
using logging::Logf;

using gtkinit::OnGtkThread;
using gtkinit::RunOnGtkThread;

// The web engine plays sound in its web processes, which go to the sound
// server's default sink unless their PULSE_SINK names another. This
// process's environment is never changed (other threads read it): each new
// web process gets the sink as its extension's start-up data and sets it in
// its own environment. GTK thread only.
struct WebProcessAudio {
  std::string dir;
  std::string sink;
  bool connected = false;
};

WebProcessAudio& Audio() {
  static WebProcessAudio audio;
  return audio;
}

// Reads the stored sink when the signal arrives rather than when it was connected, so a sink
// chosen later reaches the next web process without reconnecting. The new variant is floating and
// the context takes it over, so nothing is freed here.
void OnInitializeWebExtensions(WebKitWebContext* context, gpointer) {
  const WebProcessAudio& audio = Audio();
  webkit_web_context_set_web_extensions_directory(context, audio.dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(audio.sink.c_str()));
}

void RouteAudio(const std::string& web_process_dir, const config::AudioConfig& audio) {
  WebProcessAudio& state = Audio();
  // An inactive output, or one without an id, clears the sink, so a choice made for an earlier
  // window does not linger.
  state.sink = audio.active && !audio.id.empty() ? audio.id : "";
  // The sink is already stored at this point, so WebProcessAudioSink reports the choice even when
  // no extension directory was given.
  if (web_process_dir.empty()) return;
  state.dir = web_process_dir;
  // The default context is shared by the windows opened one after another. A second connection
  // would run the handler twice for each new web process.
  if (!state.connected) {
    g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                     G_CALLBACK(OnInitializeWebExtensions), nullptr);
    state.connected = true;
  }
  if (!state.sink.empty()) Logf("audio output routed: PULSE_SINK={}", state.sink);
}

class GtkDisplayWindow final : public controller::DisplayWindow {
 public:
  // The last reference may be dropped on any thread, but the web view has to be released on the
  // GTK thread.
  ~GtkDisplayWindow() override {
    // What is still queued for this window runs before it goes: the queue is
    // first in, first out.
    if (OnGtkThread()) {
      // Waiting for the queue would block the thread that empties it, so it is drained here,
      // without blocking, until nothing is ready.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      web_.reset();
    } else {
      // This lands behind the functions queued earlier, and the wait keeps this object alive until
      // they and the reset have run. The main loop must still be running.
      RunOnGtkThread([this] { web_.reset(); });
    }
  }

  // GTK thread.
  platform::Status Open(const DisplayOptions& options, const config::AppConfig& config,
                        const monitor::MonitorConfig& placement,
                        std::function<void(const std::string&)> on_audio_status) {
    // Comes before the view is created, because a web process gets the sink that is stored when it
    // starts.
    RouteAudio(options.web_process_dir, config.audio);
    bool debug = logging::DebugLoggingEnabled();
    Logf("audio probe configured: active={} name={} id={}", config.audio.active, platform::Quote(config.audio.name),
         platform::Quote(config.audio.id));
    auto created = window::gtk::GtkWebWindow::Create(
        placement, {.debug = debug,
                    .probe_script = audio::BuildAudioProbeScript(config.audio.id, config.audio.name, config.audio.active),
                    .on_audio_status = std::move(on_audio_status),
                    .on_closed = [state = state_] {
                      // The callback shares ownership of State instead of capturing this object,
                      // so a close reported during destruction still finds a valid mutex.
                      std::lock_guard lock(state->mu);
                      state->closed = true;
                      state->cv.notify_all();
                    }});
    if (!created) return std::unexpected(created.error());
    web_ = std::move(*created);
    // Copied once, so Handle() needs no access to web_ and still answers after the window was
    // destroyed.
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
  // web_ stays set after this call; the object behind it is released in the destructor.
  void Destroy() override {
    if (web_) web_->Destroy();
  }
  void Dispatch(std::function<void()> fn) override { gtkinit::QueueOnGtkThread(std::move(fn)); }
  bool IsOpen() const override {
    std::lock_guard lock(state_->mu);
    return !state_->closed;
  }
  std::string Handle() const override { return handle_; }
  // The condition is tested before the first wait, so a window that closed before Run was called
  // returns at once.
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

std::string WebProcessAudioSink() { return Audio().sink; }

controller::WindowFactory GtkWindowFactory(DisplayOptions options) {
  return [options = std::move(options)](const config::AppConfig& config, const monitor::MonitorConfig& placement,
            std::function<void(const std::string&)> on_audio_status)
             -> platform::Result<std::shared_ptr<controller::DisplayWindow>> {
    auto win = std::make_shared<GtkDisplayWindow>();
    platform::Status opened;
    // Capturing by reference works because the call returns only after Open has finished. If Open
    // fails, win is dropped on the way out and its destructor goes through the GTK thread once
    // more.
    RunOnGtkThread([&] { opened = win->Open(options, config, placement, std::move(on_audio_status)); });
    if (!opened) return std::unexpected(opened.error());
    return win;
  };
}

}  // namespace velmira::display
