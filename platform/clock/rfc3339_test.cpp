/*
 * Checks time formatting and parsing against each other, mostly by round trip: a text is parsed,
 * then written in the trimmed and the fixed form. Far dates matter here because a 64-bit
 * nanosecond count would overflow outside roughly 1677 to 2262. Separate tests cover the sort
 * order of fixed texts, arithmetic on distant times and the refusal of malformed input.
 */
#include "platform/clock/rfc3339.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace platform::clock {
namespace {

using namespace std::chrono;

TEST(RFC3339Test, TextRoundTripsOverTheWholeRangeKeepingNanoseconds) {
  struct Case {
    const char* text;
    const char* want;   // the UTC text written back
    const char* fixed;  // the same with all nine fraction digits
  };
  // The 1677 row lies one nanosecond before the earliest instant a signed 64-bit count from 1970
  // can hold. The year 1200 is divisible by 400 and so has a February 29. Rows with an offset come
  // back in UTC.
  const Case cases[] = {
      {"2025-03-01T05:00:00Z", "2025-03-01T05:00:00Z", "2025-03-01T05:00:00.000000000Z"},
      {"2025-03-01T05:00:00.250Z", "2025-03-01T05:00:00.25Z", "2025-03-01T05:00:00.250000000Z"},
      {"2025-03-01T08:00:00.123456789+03:00", "2025-03-01T05:00:00.123456789Z", "2025-03-01T05:00:00.123456789Z"},
      {"2999-12-31T00:00:00Z", "2999-12-31T00:00:00Z", "2999-12-31T00:00:00.000000000Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z"},
      {"1200-02-29T12:00:00.000000001Z", "1200-02-29T12:00:00.000000001Z", "1200-02-29T12:00:00.000000001Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000000000Z"},
      {"0001-01-01T00:00:00.5Z", "0001-01-01T00:00:00.5Z", "0001-01-01T00:00:00.500000000Z"},
      {"0001-01-01T02:00:00+01:00", "0001-01-01T01:00:00Z", "0001-01-01T01:00:00.000000000Z"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRFC3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(FormatRFC3339(*parsed), c.want) << c.text;
    EXPECT_EQ(FormatRFC3339Fixed(*parsed), c.fixed) << c.text;
    // The fixed text must read back as the same instant, so a stored time loses nothing.
    EXPECT_EQ(ParseRFC3339(c.fixed), parsed) << c.fixed;
  }
}

TEST(RFC3339Test, FixedTextsSortAsTheirTimes) {
  // Trimmed, "…00Z" sorts after "…00.5Z" and "…00.1Z" after "…00.12Z".
  std::vector<std::string> texts;
  // These are listed in time order, so checking that the resulting texts are sorted is enough.
  for (const char* t : {"2026-12-15T10:00:00Z", "2026-12-15T10:00:00.1Z", "2026-12-15T10:00:00.12Z",
                        "2026-12-15T10:00:00.5Z", "2026-12-15T10:00:01Z"}) {
    texts.push_back(FormatRFC3339Fixed(*ParseRFC3339(t)));
  }
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
}

TEST(RFC3339Test, FarTimesKeepTheirOrderAndDistance) {
  auto far_past = *ParseRFC3339("0001-01-01T00:00:00Z");
  auto far_future = *ParseRFC3339("9999-12-31T00:00:00Z");
  auto now = *ParseRFC3339("2026-12-15T10:00:00Z");
  EXPECT_EQ(far_past, kZeroTime);
  EXPECT_LT(far_past, now);
  EXPECT_LT(now, far_future);
  // The sum lands in year 10000, which the parser cannot read, yet the arithmetic is still exact.
  EXPECT_TRUE(far_future + days{1} - far_future == Nanoseconds{days{1}});  // 128-bit counts do not stream
  EXPECT_EQ(FormatRFC3339(far_future + nanoseconds{7}), "9999-12-31T00:00:00.000000007Z");
  EXPECT_EQ(FormatRFC3339(kZeroTime), "0001-01-01T00:00:00Z");
}

TEST(RFC3339Test, MalformedTextsDoNotParse) {
  // February 30 passes the digit checks and fails only the calendar check. Year 10000 has five
  // digits, which puts a digit where the first dash belongs.
  for (const char* text : {"", "2025-03-01", "2025-03-01T05:00:00", "2025-13-01T05:00:00Z", "2025-02-30T05:00:00Z",
                           "2025-03-01T24:00:00Z", "2025-03-01T05:00:00.Z", "2025-03-01T05:00:00.1234567890Z",
                           "2025-03-01T05:00:00+3:00", "10000-01-01T00:00:00Z", "2025-03-01 05:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

}  // namespace
}  // namespace platform::clock
