#include "velmira/window/gtk/web_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "velmira/gtkinit/gtkinit.h"
#include "velmira/testing/xvfb.h"

namespace velmira::window::gtk {
namespace {

// Runs GTK's loop until the condition holds; the bound only ends a broken run.
bool SpinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
  return true;
}

void Spin(std::chrono::milliseconds span) {
  (void)SpinUntil([] { return false; }, span);  // runs the loop for the whole span on purpose
}

// A window dragged off its place is put back over the monitor and kept
// above, while the keyboard stays with the window the user works in.
TEST(VelmiraGtkWebWindow, RepairPutsTheWindowBackWithoutTakingTheFocus) {
  std::string why;
  auto server = testing::Xvfb::Start(1280, 720, &why);
  if (!server) {
    if (testing::XvfbRequired()) FAIL() << why;
    GTEST_SKIP() << "no X server for the GTK window test: " << why;
  }
  ::setenv("DISPLAY", server->Display().c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtkinit::InitGtkOnX11());

  auto created = GtkWebWindow::Create({.name = "screen", .width = 1280, .height = 720}, {});
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  std::unique_ptr<GtkWebWindow> web = std::move(*created);
  const WindowBounds desired{0, 0, 1280, 720};
  ASSERT_TRUE(SpinUntil([&] {
    auto b = web->ReadBounds();
    return b && *b == desired;
  }));

  GtkWidget* till = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(till), "till");
  gtk_widget_show_all(till);
  gtk_window_present(GTK_WINDOW(till));
  ASSERT_TRUE(SpinUntil([&] { return gtk_window_is_active(GTK_WINDOW(till)); })) << "the other window has the focus";

  ASSERT_TRUE(web->ForceTopmost({400, 300, 320, 200}));  // as if dragged away
  ASSERT_TRUE(SpinUntil([&] {
    auto b = web->ReadBounds();
    return b && *b == WindowBounds{400, 300, 320, 200};
  }));
  ASSERT_TRUE(web->MakeBorderless());
  ASSERT_TRUE(web->ForceTopmost(desired));
  EXPECT_TRUE(SpinUntil([&] {
    auto b = web->ReadBounds();
    return b && *b == desired;
  })) << "back over the monitor";
  Spin(std::chrono::milliseconds(300));
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(till))) << "the repair took the focus";

  gtk_widget_destroy(till);
  web.reset();
  Spin(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace velmira::window::gtk
