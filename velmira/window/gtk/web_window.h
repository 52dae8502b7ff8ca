// The web window in GTK and WebKitGTK: an undecorated, kept-above GtkWindow
// over the whole monitor holding one WebKitWebView, the audio probe added as
// a document-start script and the page's velmiraAudioStatus calls delivered
// through a script message handler. Create, every Window call but Dispatch
// and IsOpen, and the destructor run on the GTK thread; Dispatch queues onto
// it through the default GLib main context, in order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors/error.h"
#include "velmira/monitor/monitor.h"
#include "velmira/window/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace velmira::window::gtk {

struct WebWindowOptions {
  std::string title = "Velmira";
  bool debug = false;         // developer tools and the page's context menu
  std::string probe_script;   // runs at the start of every document
  std::function<void(const std::string& event_json)> on_audio_status;  // GTK thread
  std::function<void()> on_closed;  // GTK thread, once, however the window went
};

class GtkWebWindow final : public Window {
 public:
  // Initialises GTK when needed; the window is placed on monitor and shown.
  static platform::Result<std::unique_ptr<GtkWebWindow>> Create(const monitor::MonitorConfig& monitor,
                                                                WebWindowOptions options);
  ~GtkWebWindow() override;

  void Navigate(const std::string& url);

  platform::Result<WindowBounds> ReadBounds() override;
  platform::Status MakeBorderless() override;
  platform::Status ForceTopmost(const WindowBounds& bounds) override;
  void Destroy() override;
  void Dispatch(std::function<void()> fn) override;
  bool IsOpen() const override { return open_->load(); }
  std::string Handle() const override;

 private:
  GtkWebWindow() = default;
  static void OnDestroy(GtkWidget* widget, void* self);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebWindowOptions options_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmira::window::gtk
