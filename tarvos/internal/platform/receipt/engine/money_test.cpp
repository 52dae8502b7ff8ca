/*
 * Checks the formatter on a table of amounts, digit counts and suffixes, and the currency suffix
 * lookup on its own.
 */
#include "tarvos/internal/platform/receipt/engine/money.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvos::platform::receipt::engine {
namespace {

// The rows reach the edges: both int64 limits, amounts shorter than their minor digits (-5 gives
// "-0,05"), and digit counts out of range, where -3 acts as 0 and 1000 as 18. A suffix of nothing
// but a tab adds no trailing blank.
TEST(Money, FormatsGroupsDecimalsAndSuffix) {
  struct Case {
    int64_t amount;
    int digits;
    std::string_view suffix;
    std::string_view want;
  } cases[] = {
      {123456, 2, "RUB", "1 234,56 RUB"},
      {-5, 2, "", "-0,05"},
      {100000000, 0, "EUR", "100 000 000 EUR"},
      {7, 3, "", "0,007"},
      {999, 0, "", "999"},
      {0, 2, "", "0,00"},
      {0, 0, "", "0"},
      {1000, 0, "", "1 000"},
      {-123456789, 2, "  €  ", "-1 234 567,89 €"},
      {5, -3, "", "5"},
      {12345, 4, "\t", "1,2345"},
      {std::numeric_limits<int64_t>::min(), 2, "", "-92 233 720 368 547 758,08"},
      {std::numeric_limits<int64_t>::max(), 0, "", "9 223 372 036 854 775 807"},
      {std::numeric_limits<int64_t>::min(), 1000, "", "-9,223372036854775808"},
      {1, 1000, "", "0,000000000000000001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMoneyMinorWithProfile(c.amount, c.digits, c.suffix), c.want) << c.amount << " " << c.digits;
  }
}

// "rub" is in the table and prints as "RUB"; "eur" is not, so it is trimmed and otherwise left as
// written.
TEST(Money, CurrencySuffixUpperCasesOnlyTheTable) {
  EXPECT_EQ(CurrencySuffix("rub"), "RUB");
  EXPECT_EQ(CurrencySuffix(" Rub "), "RUB");
  EXPECT_EQ(CurrencySuffix("eur"), "eur");
  EXPECT_EQ(CurrencySuffix(" EUR "), "EUR");
  EXPECT_EQ(CurrencySuffix("   "), "");
}

}  // namespace
}  // namespace tarvos::platform::receipt::engine
