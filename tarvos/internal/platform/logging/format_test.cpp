/*
 * Holds the formatters to exact output through tables of inputs and expected texts, covering
 * trimming, JSON escapes, quoting, floats and time. Each float row checks the JSON and the text
 * form of one value side by side, which shows where their exponent limits part.
 */
#include "tarvos/internal/platform/logging/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvos::platform::logging {
namespace {

TEST(FormatTest, TrimSpaceKnowsUnicodeBlanks) {
  // The lone 0xff is not valid UTF-8: it has to survive while the blank after it goes. Text made
  // only of blanks becomes empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"}, {"\t\n", ""}, {"\u00a0x\u3000", "x"}, {"\u2003", ""}, {"\xff ", "\xff"}, {"", ""},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(TrimSpace(input), want) << input;
}

TEST(FormatTest, JSONStringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f\x01", R"("\n\r\t\u0008\u000c\u0001")"},
      {"<&>", R"("<&>")"},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},  // truncated sequence
      {"\u2028\u2029", R"("\u2028\u2029")"},
  };
  for (const auto& [input, want] : cases) {
    std::string out;
    AppendJSONString(out, input);
    EXPECT_EQ(out, want) << input;
  }
}

TEST(FormatTest, TextQuoting) {
  struct Case {
    std::string input;
    bool needs;
    std::string quoted;
  };
  // The two results are checked independently, as Quote also runs on text that needs no quotes: a
  // backslash alone does not call for quoting, yet it is doubled once the text is quoted.
  const Case cases[] = {
      {"", true, R"("")"},
      {"plain-value_1.2:3/4", false, R"("plain-value_1.2:3/4")"},
      {"a b", true, R"("a b")"},
      {"k=v", true, R"("k=v")"},
      {"say \"hi\"", true, R"("say \"hi\"")"},
      {"back\\slash", false, R"("back\\slash")"},
      {"line\nbreak", true, R"("line\nbreak")"},
      {"bell\a\x01\x7f", true, R"("bell\a\x01\x7f")"},
      {"caf\u00e9", false, "\"caf\u00e9\""},
      {"nb\u00a0sp", true, R"("nb\u00a0sp")"},
      {"zero\u200bwidth", true, R"("zero\u200bwidth")"},
      {"bad\xff", true, R"("bad\xff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsQuoting(c.input), c.needs) << c.input;
    EXPECT_EQ(Quote(c.input), c.quoted) << c.input;
  }
}

TEST(FormatTest, Floats) {
  struct Case {
    double value;
    std::string json;
    std::string text;
  };
  // The rows sit on both sides of the limits: 123456 and 1e6 for text, 1e20 and 1e21 for JSON.
  // 0.00001 is still fixed in JSON but already has an exponent in text.
  const Case cases[] = {
      {0.0, "0", "0"},
      {1.5, "1.5", "1.5"},
      {-2.25, "-2.25", "-2.25"},
      {3.0, "3", "3"},
      {123456.0, "123456", "123456"},
      {1e6, "1000000", "1e+06"},
      {1e20, "100000000000000000000", "1e+20"},
      {1e21, "1e+21", "1e+21"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-05"},
      {1e-7, "1e-7", "1e-07"},
      {1.25e-10, "1.25e-10", "1.25e-10"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf", "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf", "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatJSONFloat(c.value), c.json) << c.json;
    EXPECT_EQ(FormatTextFloat(c.value), c.text) << c.text;
  }
}

TEST(FormatTest, TimeIsUTCWithNineFractionDigits) {
  using namespace std::chrono;
  TimePoint t = sys_days{2026y / 12 / 14} + 10h + 22min + 33s + nanoseconds(123456789);
  EXPECT_EQ(FormatTime(t), "2026-12-14T10:22:33.123456789Z");
  // 5 ms is 5000000 ns, seven digits, so this fails if the fraction loses its two leading zeros.
  EXPECT_EQ(FormatTime(TimePoint{} + milliseconds(5)), "1970-01-01T00:00:00.005000000Z");
}

}  // namespace
}  // namespace tarvos::platform::logging
