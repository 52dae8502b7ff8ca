/*
 * Pins the text PlainDecimal gives for doubles from the smallest subnormal to the largest finite
 * one.
 */
#include "platform/config/plain_decimal.h"

#include <gtest/gtest.h>

namespace platform::config {
namespace {

TEST(PlainDecimalTest, ShortestDigitsWithoutExponent) {
  // Literals are rounded before the call, so 2^53 + 1 prints as 9007199254740992. The largest
  // double has 309 digits; 17 are significant, which leaves 292 zeros.
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {2.5, "2.5"},
      {250.0, "250"},
      {0.5, "0.5"},
      {-0.001, "-0.001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},  // the double is 99999999999999991611392
      {123456789012345678901.0, "123456789012345680000"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {9007199254740993.0, "9007199254740992"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(PlainDecimal(value), want) << want;
}

}  // namespace
}  // namespace platform::config
