// The value rules of stock documents as tables of texts.
#include "tarvos/internal/pos/app/kitchen/stock_rules.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/kitchen/stock_commands.h"

namespace tarvos::pos::app::kitchen {
namespace {

// The thirty-digit row would lose digits in a double, so it holds the rule to a scan of the text.
// The last row is the Arabic-Indic digit one, whose UTF-8 bytes lie outside '0' to '9'.
TEST(PositiveDecimalTest, DigitsWithOneStopAndNotZero) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"1", true},      {"0.5", true},   {".5", true},   {"5.", true},    {"007", true},
      {"0.001", true},  {" 2.50 ", true}, {"123456789012345678901234567890.5", true},
      {"", false},      {"  ", false},   {"0", false},   {"0.0", false},  {"0.000", false},
      {".", false},     {"-1", false},   {"+1", false},  {"1e3", false},  {"1,5", false},
      {"1.2.3", false}, {"1 5", false},  {"١", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PositiveDecimal(c.text), c.ok) << '"' << c.text << '"';
}

// The rows fail at different steps: "2026-1-05" has nine characters, "2026/01/05" has ten but the
// wrong separators, and "2026-04-31" is well formed and fails on the calendar alone.
TEST(ValidBusinessDateTest, RealCalendarDaysOnly) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"2024-02-29", true},  {" 2026-12-15 ", true}, {"2026-01-31", true},
      {"2023-02-29", false}, {"2026-13-01", false},  {"2026-04-31", false}, {"2026-1-05", false},
      {"2026-01-5", false},  {"20260105", false},    {"2026/01/05", false}, {"", false},
      {"2026-01-05T00:00:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidBusinessDate(c.text), c.ok) << '"' << c.text << '"';
}

// Two rows come back in another spelling of the same time: ".500" loses its trailing zeros and
// "+00:00" becomes "Z".
TEST(DocumentTimeTest, KeepsTheOffsetTheRequestGave) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2026-12-15T09:30:00Z", "2026-12-15T09:30:00Z"},
      {"2026-12-15T09:30:00.500+01:00", "2026-12-15T09:30:00.5+01:00"},
      {"2026-12-15T09:30:00-03:30", "2026-12-15T09:30:00-03:30"},
      {"2026-12-15T09:30:00+00:00", "2026-12-15T09:30:00Z"},
  };
  for (const auto& c : cases) {
    auto t = DocumentTime::FromJSON(wire::Json(c.in));
    // A failed parse must end the test here, since the next lines dereference t.
    ASSERT_TRUE(t) << c.in;
    EXPECT_TRUE(t->Present());
    EXPECT_EQ(t->ToJSON(), wire::Json(c.out)) << c.in;
  }
  // The zero time parses without error and yet counts as absent, so callers have to ask Present()
  // as well as check the result.
  auto zero = DocumentTime::FromJSON(wire::Json("0001-01-01T00:00:00Z"));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->Present());
  EXPECT_FALSE(DocumentTime::FromJSON(wire::Json("yesterday")));
  EXPECT_FALSE(DocumentTime::FromJSON(wire::Json(5)));
}

}  // namespace
}  // namespace tarvos::pos::app::kitchen
