/*
 * Checks how a restaurant's mode and boundary texts are normalized. One table holds accepted and
 * refused rows; the error column decides which branch of the loop judges a row, by the normalized
 * fields or by the exact error text. ParseBusinessDayBoundary is reached only through
 * NormalizeBusinessDayConfig.
 */
#include "tarvos/internal/pos/domain/businessday/business_day.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::businessday {
namespace {

// Full texts, with the prefix that ErrInvalidOperation contributes, so a change to either part
// shows up here.
constexpr std::string_view kHHMM = "invalid domain operation: business_day_boundary_local_time must use HH:MM";
constexpr std::string_view kHour = "invalid domain operation: invalid business_day_boundary_local_time hour";
constexpr std::string_view kMinute = "invalid domain operation: invalid business_day_boundary_local_time minute";
constexpr std::string_view kRange = "invalid domain operation: business_day_boundary_local_time is out of range";
constexpr std::string_view kMode = "invalid domain operation: unsupported business_day_mode";

// The refused rows pin which check speaks first. "05:00:00" splits at the first colon, leaving
// "00:00" as a malformed minute; a 20-digit hour does not fit 64 bits and is an hour error, while
// "-1" parses and fails only the range check.
TEST(NormalizeBusinessDayConfigTest, Table) {
  struct Case {
    std::string_view mode, boundary;
    std::string_view want_mode, want_boundary;
    // Hour times 60 plus minute: "06:30" is 6 * 60 + 30 = 390, and "5:7" is 307 although its text
    // is kept unpadded.
    int want_minutes;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"", "", "standard", "05:00", 300, ""},
      {"standard", " 06:30 ", "standard", "06:30", 390, ""},
      {"24_7", "", "24_7", "05:00", 300, ""},
      {"24_7", "00:00", "24_7", "00:00", 0, ""},
      {"standard", "23:59", "standard", "23:59", 1439, ""},
      {"standard", "5:7", "standard", "5:7", 307, ""},
      {"standard", "+5:07", "standard", "+5:07", 307, ""},
      {"standard", "-0:00", "standard", "-0:00", 0, ""},
      {"Standard", "05:00", "", "", 0, kMode},
      {" standard", "05:00", "", "", 0, kMode},
      {"24/7", "05:00", "", "", 0, kMode},
      // The mode is checked first.
      {"daily", "nonsense", "", "", 0, kMode},
      {"standard", "0500", "", "", 0, kHHMM},
      {"standard", "aa:00", "", "", 0, kHour},
      {"standard", ":00", "", "", 0, kHour},
      {"standard", "05 :00", "", "", 0, kHour},
      {"standard", "99999999999999999999:00", "", "", 0, kHour},
      {"standard", "05:x", "", "", 0, kMinute},
      {"standard", "05:", "", "", 0, kMinute},
      {"standard", "05:00:00", "", "", 0, kMinute},
      {"standard", "05:+", "", "", 0, kMinute},
      {"standard", "24:00", "", "", 0, kRange},
      {"standard", "05:60", "", "", 0, kRange},
      {"standard", "-1:00", "", "", 0, kRange},
      // Checked in "24_7" as well although it is not used there.
      {"24_7", "25:00", "", "", 0, kRange},
  };
  for (const auto& c : cases) {
    auto got = NormalizeBusinessDayConfig(c.mode, c.boundary);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.mode << "/" << c.boundary << ": " << got.error().Text();
      EXPECT_EQ(got->mode, c.want_mode);
      EXPECT_EQ(got->boundary, c.want_boundary);
      EXPECT_EQ(got->boundary_minutes, c.want_minutes) << c.boundary;
    } else {
      // Refused rows leave the want fields blank or zero; they are not compared.
      ASSERT_FALSE(got.has_value()) << c.mode << "/" << c.boundary;
      EXPECT_EQ(got.error().Text(), c.error) << c.mode << "/" << c.boundary;
      EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
    }
  }
}

}  // namespace
}  // namespace tarvos::pos::domain::businessday
