/*
 * Checks the matching rules, the choice of the active monitor and the text format on fixed lists,
 * with no display involved. One table drives the matcher through each reason it can give.
 */
#include "velmira/monitor/monitor.h"

#include <gtest/gtest.h>

namespace velmira::monitor {
namespace {

// The primary and active flags stay false; a test that needs them sets them itself.
MonitorConfig M(std::string name, int64_t x, int64_t y, int64_t w, int64_t h) {
  return {.name = std::move(name), .position_x = x, .position_y = y, .width = w, .height = h};
}

TEST(MonitorMatch, RulesInOrder) {
  // Three monitors side by side: left and right share a size and differ in position, while small
  // is the only 1280x1024 one. That is what lets a case tell the bounds rule from the size rule.
  const MonitorConfig left = M("DP-1", 0, 0, 1920, 1080);
  const MonitorConfig right = M("HDMI-1", 1920, 0, 1920, 1080);
  const MonitorConfig small = M("HDMI-2", 3840, 0, 1280, 1024);
  struct Case {
    const char* name;
    MonitorConfig target;
    std::vector<MonitorConfig> connected;
    std::string_view reason;
    std::string want;  // name of the matched monitor, empty for none
  };
  // In the first case the target has left's exact bounds but right's name, so HDMI-1 shows that
  // the name is tried before the bounds. In the second the name is unknown and x 1920 singles out
  // right.
  const Case cases[] = {
      {"name wins", M("HDMI-1", 0, 0, 1920, 1080), {left, right}, kExactName, "HDMI-1"},
      {"renamed, same place", M("DP-9", 1920, 0, 1920, 1080), {left, right}, kExactBounds, "HDMI-1"},
      {"moved, only one of its size", M("gone", 0, 500, 1280, 1024), {left, small}, kUniqueSize, "HDMI-2"},
      {"moved, two of its size", M("gone", 0, 500, 1920, 1080), {left, right, small}, kAmbiguousSize, ""},
      {"nothing of its size", M("gone", 7, 7, 800, 600), {left, small}, kNoCandidate, ""},
      {"nothing connected", M("DP-1", 0, 0, 1920, 1080), {}, kNoCandidate, ""},
      {"empty name never matches a nameless monitor by name", M("", 5, 5, 1920, 1080), {M("", 0, 0, 1920, 1080), left},
       kAmbiguousSize, ""},
      {"primary and active play no part",
       {.name = "x", .is_primary = true, .active = true, .position_x = 3840, .width = 1280, .height = 1024},
       {small},
       kExactBounds,
       "HDMI-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MatchResult got = FindBestMonitorWithReason(c.target, c.connected);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.matched, !c.want.empty());
    // An unmatched result carries a default monitor with an empty name, so one comparison serves
    // both outcomes.
    EXPECT_EQ(got.monitor.name, c.want);
    // The variant without a reason must agree on whether there is a match.
    EXPECT_EQ(FindBestMonitor(c.target, c.connected).has_value(), !c.want.empty());
  }
}

TEST(MonitorMatch, ReturnsTheConnectedRecordNotTheTarget) {
  MonitorConfig target = M("HDMI-1", 0, 0, 1920, 1080);
  target.active = true;
  // Only the name equals the target's, so comparing whole records shows which of the two was
  // returned.
  MonitorConfig now = M("HDMI-1", 1920, 0, 2560, 1440);
  now.is_primary = true;
  MatchResult got = FindBestMonitorWithReason(target, std::vector{now});
  ASSERT_TRUE(got.matched);
  EXPECT_EQ(got.monitor, now);
}

TEST(MonitorMatch, ActiveMonitorOfAList) {
  std::vector<MonitorConfig> none;
  EXPECT_EQ(ActiveMonitor(none), nullptr);
  std::vector<MonitorConfig> list = {M("a", 0, 0, 1, 1), M("b", 0, 0, 1, 1), M("c", 0, 0, 1, 1)};
  EXPECT_EQ(ActiveMonitor(list)->name, "a");
  // Both b and c are active, and the earlier one must win.
  list[1].active = list[2].active = true;
  EXPECT_EQ(ActiveMonitor(list)->name, "b");
}

TEST(MonitorFormat, OneAndMany) {
  MonitorConfig m = M("HDMI-2", 1920, 0, 1920, 1080);
  m.active = true;
  EXPECT_EQ(FormatMonitor(m), "HDMI-2 1920x1080@1920,0 primary=false active=true");
  // An empty name leaves the leading space, and a monitor left of the origin keeps its minus sign.
  EXPECT_EQ(FormatMonitor(M("", -1280, 0, 1280, 1024)), " 1280x1024@-1280,0 primary=false active=false");
  EXPECT_EQ(FormatMonitors({}), "[]");
  EXPECT_EQ(FormatMonitors(std::vector{m, M("a", 0, 0, 2, 3)}),
            "[HDMI-2 1920x1080@1920,0 primary=false active=true; a 2x3@0,0 primary=false active=false]");
}

}  // namespace
}  // namespace velmira::monitor
