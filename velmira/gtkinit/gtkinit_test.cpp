#include "velmira/gtkinit/gtkinit.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "velmira/testing/xvfb.h"

namespace velmira::gtkinit {
namespace {

// Each case in a fresh process: GTK keeps the display it opened. Forked
// where it stands (this process has no other thread): a re-run of the whole
// test would start a second X server that keeps the result pipe open.
TEST(VelmiraGtkInitDeathTest, OpensX11OrSaysWhatIsMissing) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string why;
  auto server = testing::Xvfb::Start(640, 480, &why);
  if (!server) {
    if (testing::XvfbRequired()) FAIL() << why;
    GTEST_SKIP() << "no X server: " << why;
  }
  const std::string need = "velmira needs an X server (on a Wayland session: XWayland)";
  struct Case {
    const char* name;
    std::optional<std::string> display, backend;
    std::string want;  // empty: an X11 display opened
  };
  const Case cases[] = {
      {"no DISPLAY on a Wayland session", std::nullopt, std::nullopt, "no X display: DISPLAY is not set; " + need},
      {"an X server that is not there", ":65000", std::nullopt, "cannot open X display \":65000\"; " + need},
      {"the session asks for Wayland only", server->Display(), "wayland",
       "cannot open X display \"" + server->Display() + "\"; " + need + "; GDK_BACKEND=\"wayland\" leaves out x11"},
      {"Wayland first, X11 reachable", server->Display(), "wayland,x11", ""},
      {"X11 reachable", server->Display(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ::unsetenv("DISPLAY");
          ::unsetenv("GDK_BACKEND");
          ::setenv("WAYLAND_DISPLAY", "velmira-test-no-compositor", 1);
          if (c.display) ::setenv("DISPLAY", c.display->c_str(), 1);
          if (c.backend) ::setenv("GDK_BACKEND", c.backend->c_str(), 1);
          auto st = InitGtkOnX11();
          if (c.want.empty()) {
            bool x11 = st && std::string_view(G_OBJECT_TYPE_NAME(gdk_display_get_default())) == "GdkX11Display";
            std::exit(x11 && InitGtkOnX11() ? 0 : 1);
          }
          std::exit(!st && st.error().Text() == c.want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velmira::gtkinit
