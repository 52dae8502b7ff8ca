/*
 * Checks which duration texts parse, and to which exact count, then how DurationOr falls back. The
 * accepted and refused tables meet at the ends of the 64-bit range: texts that just fit stand in
 * one, and texts one nanosecond beyond in the other. Expected values come from chrono units and
 * the integer limits, not from the parser.
 */
#include "platform/config/duration.h"

#include <gtest/gtest.h>

namespace platform::config {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseDurationTest, Valid) {
  // Units may come in any order, and a leading minus covers the whole sequence: "-2m3.4s" is minus
  // 123.4 seconds. In the fraction 0.830103483285477580700 the first 19 digits still fit in 63
  // bits and the last two are dropped without changing the result.
  const std::pair<std::string, nanoseconds> cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"5s", seconds(5)},
      {"+5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},
      {"12\u03bcs", microseconds(12)},
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"1m30s", seconds(90)},
      {"2.5s", milliseconds(2500)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"0.3333333333333333333h", minutes(20)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"9223372036854775.807us", nanoseconds(INT64_MAX)},
      {"9223372036s854ms775us807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
      {"-2562047h47m16.854775808s", nanoseconds(INT64_MIN)},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseDuration(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(got->count(), want.count()) << text;
  }
}

TEST(ParseDurationTest, Invalid) {
  // In the doubled 9223372036854775808ns each term passes its own limit, and only the check on the
  // sum refuses it; unchecked, the sum would be 2^64 and wrap to 0. "1sm" fails because adjoining
  // letters are read as one unit.
  const std::string cases[] = {
      "", " ", "3", "-", "+", "s", ".", "-.", ".s", "+.s", "1d", "1sm", "5 s", " 5s", "5s ", "1.5", "--5s",
      "\x85\x85", "\xff" "ff", "9223372036854775808ns", "9223372036854775.808us", "-9223372036854775809ns",
      "2562047h47m16.854775808s", "9223372036854775808ns9223372036854775808ns", "100000000000000000000h",
  };
  for (const std::string& text : cases) EXPECT_FALSE(ParseDuration(text).has_value()) << "'" << text << "'";
}

TEST(DurationOrTest, UsesOnlyPositiveParsedValues) {
  const nanoseconds fallback = seconds(20);
  // "0", "0s" and "-1s" are valid durations but not positive, so they give the fallback just as
  // unparsable text does.
  const std::pair<std::string, nanoseconds> cases[] = {
      {"1m30s", seconds(90)}, {"250ms", milliseconds(250)}, {"", fallback}, {"   ", fallback},
      {" 5s", fallback},      {"5s ", fallback},            {"0", fallback}, {"0s", fallback},
      {"-1s", fallback},      {"abc", fallback},            {"5", fallback},
  };
  for (const auto& [text, want] : cases) {
    Source source = Source::FromValues({{"POS_INTERVAL", text}});
    EXPECT_EQ(DurationOr(source, "POS_INTERVAL", fallback), want) << "'" << text << "'";
  }
  // The second argument leaves the source without an environment to ask, so a POS_INTERVAL set in
  // the test process cannot affect the result.
  EXPECT_EQ(DurationOr(Source::FromValues({}, {}), "POS_INTERVAL", fallback), fallback);
}

}  // namespace
}  // namespace platform::config
