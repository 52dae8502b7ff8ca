/*
 * Runs the direct GTK source against a real X server and against a display that does not exist.
 * The first test starts a virtual screen, lists it and feeds the result to the matcher; the second
 * runs in a child process.
 */
#include "velmira/monitor/gtk/gtk_monitors.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "velmira/testing/xvfb.h"

namespace velmira::monitor::gtk {
namespace {

TEST(VelmiraGtkMonitors, ListsTheScreenOfAnXServer) {
  std::string why;
  auto server = testing::Xvfb::Start(1280, 720, &why);
  if (!server) {
    // Where Xvfb is required a missing server fails the test; elsewhere it only skips it.
    if (testing::XvfbRequired()) FAIL() << why;
    GTEST_SKIP() << "no X server for the GTK monitor test: " << why;
  }
  ::setenv("DISPLAY", server->Display().c_str(), 1);
  // DISPLAY is set by now, because the first GetMonitors opens the display.
  GtkMonitorSource source;
  auto got = source.GetMonitors();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  const MonitorConfig& m = got->front();
  EXPECT_FALSE(m.name.empty()) << "the output name";
  EXPECT_TRUE(m.is_primary);
  EXPECT_FALSE(m.active);
  EXPECT_EQ(m.position_x, 0);
  EXPECT_EQ(m.position_y, 0);
  EXPECT_EQ(m.width, 1280);
  EXPECT_EQ(m.height, 720);

  // The configured monitor is found again by its output name.
  MonitorConfig configured{.name = m.name, .active = true, .position_x = 1920, .width = 1920, .height = 1080};
  // Position and size both differ from the 1280x720 screen at 0,0, so only the name can match.
  MatchResult match = FindBestMonitorWithReason(configured, *got);
  EXPECT_EQ(match.reason, kExactName);
}

TEST(VelmiraGtkMonitorsDeathTest, NoDisplayIsAnError) {
  // This style runs the test binary anew for the child, so no GTK state from the test above is
  // inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: GTK keeps its display once it has one.
  EXPECT_EXIT(
      {
        ::setenv("DISPLAY", ":65000", 1);
        auto got = GtkMonitorSource().GetMonitors();
        std::exit(!got.has_value() && got.error().Text().starts_with("cannot open X display \":65000\"; ") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmira::monitor::gtk
