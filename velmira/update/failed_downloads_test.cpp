/*
 * Tests the hold on failed versions through its file in a temporary directory, with fixed times
 * passed in so that no test waits or reads the clock. One test writes through
 * RememberFailedDownload and reads back; the other plants lines by hand.
 */
#include "velmira/update/failed_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/temp_dir.h"

namespace velmira::update {
namespace {

using std::chrono::hours;

TEST(VelmiraFailedDownloads, AVersionIsHeldBackForSomeHoursAfterItsLastFailure) {
  platform::testing::TempDir dir;
  const WallTime t0 = WallTime() + std::chrono::seconds(1'800'000'000);
  EXPECT_TRUE(HeldBackVersions(dir.path().string(), t0).empty()) << "no file: nothing held";
  ASSERT_TRUE(RememberFailedDownload(dir.path().string(), "1.3.0", t0));
  ASSERT_TRUE(RememberFailedDownload(dir.path().string(), "1.4.0", t0 + hours(4)));
  struct Case {
    hours after;
    std::vector<std::string> held;
  };
  // With a six-hour hold, 1.3.0 is held until t0+6 h and 1.4.0, which failed at t0+4 h, until
  // t0+10 h; hence both at 5 h, one at 7 h and none at 11 h.
  const Case cases[] = {
      {hours(5), {"1.3.0", "1.4.0"}},
      {hours(7), {"1.4.0"}},
      {hours(11), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.count());
    EXPECT_EQ(HeldBackVersions(dir.path().string(), t0 + c.after), c.held);
  }
  // A new failure of 1.3.0 starts its hold again, and the lapsed lines go.
  ASSERT_TRUE(RememberFailedDownload(dir.path().string(), "1.3.0", t0 + hours(11)));
  EXPECT_EQ(HeldBackVersions(dir.path().string(), t0 + hours(12)), std::vector<std::string>{"1.3.0"});
  std::ifstream in(dir.path() / std::string(kFailedDownloadsFile));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1.3.0 " + std::to_string(1'800'000'000 + 11 * 3600) + "\n");
}

TEST(VelmiraFailedDownloads, LinesThatAreNotOursHoldNothing) {
  platform::testing::TempDir dir;
  const int64_t now = 1'800'000'000;
  // In turn: two lines without a time, one whose time is not a number, one seven hours ahead and
  // thus beyond the hold, and a failure a minute old, which alone counts.
  dir.Write(std::string(kFailedDownloadsFile),
            "garbage\n1.3.0\n1.3.1 soon\n1.3.2 " + std::to_string(now + 7 * 3600) + "\n1.3.3 " +
                std::to_string(now - 60) + "\n");
  EXPECT_EQ(HeldBackVersions(dir.path().string(), WallTime() + std::chrono::seconds(now)),
            std::vector<std::string>{"1.3.3"})
      << "a failure stamped far ahead (a clock set back since) holds nothing";
}

}  // namespace
}  // namespace velmira::update
