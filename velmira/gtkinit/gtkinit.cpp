/*
 * Starts GTK on X11 and carries functions from other threads to the thread running the default
 * main context. Each queued function becomes a GLib source that runs once, and RunOnGtkThread adds
 * a wait on top of that queue.
 */
#include "velmira/gtkinit/gtkinit.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace velmira::gtkinit {
namespace {

gboolean RunQueued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// Registered as the source's destroy notification, so the function is freed even if the source is
// removed before it ran.
void FreeQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::string NoDisplayMessage(const char* display) {
  constexpr std::string_view kNeed = "velmira needs an X server (on a Wayland session: XWayland)";
  if (display == nullptr || *display == '\0') return "no X display: DISPLAY is not set; " + std::string(kNeed);
  return "cannot open X display \"" + std::string(display) + "\"; " + std::string(kNeed);
}

platform::Status InitGtkOnX11() {
  if (GdkDisplay* open = gdk_display_get_default(); open != nullptr) {
    // By name: gdkx.h brings Xlib's macros, which clash with ours.
    if (std::string_view(G_OBJECT_TYPE_NAME(open)) == "GdkX11Display") return {};
    return platform::Fail("the display is not an X11 display; " + NoDisplayMessage(std::getenv("DISPLAY")));
  }
  // Before GTK opens anything; also keeps GDK_BACKEND=wayland from winning.
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr)) return {};
  std::string why = NoDisplayMessage(std::getenv("DISPLAY"));
  if (const char* backends = std::getenv("GDK_BACKEND"); backends != nullptr) {
    std::string_view list = backends;
    // "wayland" alone gets the extra hint; "wayland,x11" and "*" do not, since both admit X11.
    if (list.find("x11") == std::string_view::npos && list.find('*') == std::string_view::npos) {
      why += "; GDK_BACKEND=\"" + std::string(list) + "\" leaves out x11";
    }
  }
  return platform::Fail(why);
}

// A thread owns the context while it runs the loop, so before gtk_main this is false even on the
// future GTK thread. RunOnGtkThread must not be called there until the loop runs.
bool OnGtkThread() { return g_main_context_is_owner(g_main_context_default()); }

void QueueOnGtkThread(std::function<void()> fn) {
  // Default priority instead of the lower idle one keeps redraws from holding queued functions
  // back.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunQueued, new std::function<void()>(std::move(fn)), FreeQueued);
}

void RunOnGtkThread(const std::function<void()>& fn) {
  // Queueing and then waiting here would block the very thread that has to run fn.
  if (OnGtkThread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the queued function, which may still be releasing the mutex when the waiter wakes
  // and returns. fn itself can be captured by reference because the caller waits until it has run.
  auto done = std::make_shared<Done>();
  QueueOnGtkThread([&fn, done] {
    fn();
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mu);
  done->cv.wait(lock, [&] { return done->done; });
}

}  // namespace velmira::gtkinit
