/*
 * Builds a GTK window around one WebKit view and carries out placement requests on it. Create sets
 * up the script handler, the view and the native window in that order, and places the window
 * before showing it. However the window closes, GTK's destroy signal leads to OnDestroy, which
 * clears the open flag and the widget pointers that the other methods test first. The signal
 * handlers hold raw pointers into the object, so it must stay at one address while the native
 * window exists.
 */
#include "velmira/window/gtk/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "velmira/gtkinit/gtkinit.h"
#include "velmira/logging/log.h"

namespace velmira::window::gtk {
namespace {

// self is the window's options, not the window. The value is turned into text, not serialised, so
// a page that posts a plain object delivers "[object Object]".
void OnAudioMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* options = static_cast<WebWindowOptions*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  // The conversion can yield null, which std::string must not be given.
  std::string payload = text ? text : "";
  g_free(text);
  if (options->on_audio_status) options->on_audio_status(payload);
}

// Without debug the page's own context menu stays closed.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

}  // namespace

platform::Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::Create(const monitor::MonitorConfig& monitor,
                                                                     WebWindowOptions options) {
  if (auto st = gtkinit::InitGtkOnX11(); !st) return std::unexpected(st.error());
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<GtkWebWindow> self(new GtkWebWindow());
  self->options_ = std::move(options);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Until the view takes its reference this function owns content, so the failure path releases
  // it.
  if (!webkit_user_content_manager_register_script_message_handler(content, "velmiraAudioStatus")) {
    g_object_unref(content);
    logging::Log("audio status bind failed: the handler name is taken");
    return platform::Fail("bind velmiraAudioStatus: the handler name is taken");
  }
  // The part after the double colon must equal the registered handler name, or no message arrives.
  g_signal_connect(content, "script-message-received::velmiraAudioStatus", G_CALLBACK(OnAudioMessage),
                   &self->options_);
  if (!self->options_.probe_script.empty()) {
    // Document start puts the probe ahead of the page's own scripts; the null lists leave it
    // unrestricted by address.
    WebKitUserScript* script =
        webkit_user_script_new(self->options_.probe_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  self->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_developer_extras(settings, self->options_.debug);
  if (!self->options_.debug) g_signal_connect(self->view_, "context-menu", G_CALLBACK(OnContextMenu), nullptr);

  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self->window_), self->options_.title.c_str());
  // Keeps the window from taking the keyboard focus when it is first shown.
  gtk_window_set_focus_on_map(GTK_WINDOW(self->window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(self->window_), static_cast<int>(monitor.width),
                              static_cast<int>(monitor.height));
  // The container takes over the new view's floating reference, so destroying the window also
  // destroys the view.
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  g_signal_connect(self->window_, "destroy", G_CALLBACK(OnDestroy), self.get());
  // Set before the two calls below, which refuse to work on a window that is not open.
  self->open_->store(true);
  // Creates the native window without showing it, so ForceTopmost can already move it.
  gtk_widget_realize(self->window_);
  if (auto st = self->MakeBorderless(); !st) {
    logging::Logf("make window borderless failed: {}", st.error().Text());
    return std::unexpected(st.error());
  }
  if (auto st = self->ForceTopmost(MonitorBounds(monitor)); !st) {
    logging::Logf("force topmost failed: {}", st.error().Text());
    return std::unexpected(st.error());
  }
  gtk_widget_show_all(self->window_);
  return self;
}

// Runs while options_ still exists, so on_closed can be called from here if the window was open.
GtkWebWindow::~GtkWebWindow() { Destroy(); }

void GtkWebWindow::OnDestroy(GtkWidget*, void* data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // Cleared before on_closed runs, so the callback already sees a closed window.
  self->open_->store(false);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->options_.on_closed) self->options_.on_closed();
}

void GtkWebWindow::Navigate(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

platform::Result<WindowBounds> GtkWebWindow::ReadBounds() {
  if (!IsOpen()) return platform::Fail("window handle is no longer valid");
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return platform::Fail("read window bounds: the window is not realized");
  GdkRectangle r{};
  // Includes the window manager's frame: a returned 30-pixel title bar makes a 1080-pixel window
  // read 1110 high, which differs from the desired bounds.
  gdk_window_get_frame_extents(gdk, &r);
  return WindowBounds{r.x, r.y, r.width, r.height};
}

platform::Status GtkWebWindow::MakeBorderless() {
  if (!IsOpen()) return platform::Fail("window handle is no longer valid");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  return {};
}

platform::Status GtkWebWindow::ForceTopmost(const WindowBounds& b) {
  if (!IsOpen()) return platform::Fail("window handle is no longer valid");
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_keep_above(w, TRUE);
  int x = static_cast<int>(b.x), y = static_cast<int>(b.y);
  int width = static_cast<int>(b.width), height = static_cast<int>(b.height);
  gtk_window_move(w, x, y);
  gtk_window_resize(w, width, height);
  // GTK skips a move or resize to what it last asked for, even when someone
  // else moved the window since; the native window is told directly too.
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_move_resize(gdk, x, y, width, height);
  // Raised, never activated: presenting would take the keyboard focus from
  // whatever the user works in, every second the window drifts.
  if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk != nullptr && gtk_widget_get_visible(window_)) {
    // Skipped during Create, where the window is realized but not yet visible.
    gdk_window_raise(gdk);
  }
  return {};
}

void GtkWebWindow::Destroy() {
  // GTK emits destroy during this call, so OnDestroy has cleared the pointers on return and a
  // second Destroy does nothing.
  if (IsOpen() && window_ != nullptr) gtk_widget_destroy(window_);
}

// The window may close before fn runs; the placement calls then return an error.
void GtkWebWindow::Dispatch(std::function<void()> fn) { gtkinit::QueueOnGtkThread(std::move(fn)); }

// This object's address in decimal, not an X window id, so it stays the same after the window
// closes.
std::string GtkWebWindow::Handle() const { return std::to_string(reinterpret_cast<uintptr_t>(this)); }

}  // namespace velmira::window::gtk
