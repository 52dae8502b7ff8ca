/*
 * Checks how an instant becomes a trading day, with the clock changes of Europe/Berlin as the hard
 * part. Rows of text go through At to a TimePoint and on into BusinessDateLocal, whose date or
 * error text is compared with the row. The first test covers accepted input, the second refused
 * input, and the third the overload that takes a restaurant record. The tests share no state, but
 * they need a time zone database that knows the named zones.
 */
#include "tarvos/internal/pos/domain/businessday/business_date.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "platform/clock/rfc3339.h"

namespace tarvos::pos::domain::businessday {
namespace {

// Reports a bad text with EXPECT because ASSERT returns without a value and so compiles only in
// void functions. The caller then goes on with TimePoint{}, the clock's epoch, and its own
// comparison may fail too.
TimePoint At(std::string_view text) {
  auto t = ::platform::clock::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(TimePoint{});
}

// The fields of the restaurant record the overload reads.
struct Restaurant {
  // These three names, convertible to string_view, are what the RestaurantBusinessDay concept asks
  // for; rename one and the two-argument call no longer compiles.
  std::string timezone;
  std::string business_day_mode;
  std::string business_day_boundary_local_time;
};

// The clock-change rows tell a wall-clock comparison from arithmetic on the instant. 05:30 CEST on
// 2025-03-30 is 03:30Z; five hours earlier is 23:30 CET on the 29th, yet the 30th is wanted
// because 05:30 is not before 05:00. With boundary 02:30, which the clock skips that night, 01:59
// is 119 minutes, below 150, and gives the 29th, while 03:00 is 180 and gives the 30th.
TEST(BusinessDateLocalTest, Table) {
  struct Case {
    std::string_view name;
    std::string_view instant;  // the local wall clock is in the offset
    // Empty texts select the defaults UTC, "standard" and "05:00". The nanosecond row leaves all
    // three empty: its instant is floored to 04:59:59, still below 300 minutes, so the day moves
    // back.
    std::string_view zone, mode, boundary;
    std::string_view want;
  } cases[] = {
      {"before the boundary", "2025-03-10T04:59:00Z", "", "standard", "05:00", "2025-03-09"},
      {"at the boundary", "2025-03-10T05:00:00Z", "", "standard", "05:00", "2025-03-10"},
      {"a nanosecond before", "2025-03-10T04:59:59.999999999Z", "", "", "", "2025-03-09"},
      {"24_7 ignores the boundary", "2025-03-10T00:30:00Z", "UTC", "24_7", "05:00", "2025-03-10"},
      {"24_7 local date, not UTC", "2025-03-10T23:30:00-01:00", "Atlantic/Azores", "24_7", "05:00", "2025-03-10"},
      {"midnight boundary", "2025-03-10T00:00:00Z", "UTC", "standard", "00:00", "2025-03-10"},
      {"zone trimmed", "2025-03-10T04:30:00+01:00", " Europe/Berlin ", "standard", "04:00", "2025-03-10"},
      {"local date differs from UTC", "2025-03-10T08:00:00+09:00", "Asia/Tokyo", "standard", "05:00", "2025-03-10"},
      {"local time before boundary in zone", "2025-03-10T04:00:00+09:00", "Asia/Tokyo", "standard", "05:00",
       "2025-03-09"},
      {"half-hour zone", "2025-03-10T05:10:00+05:30", "Asia/Kolkata", "standard", "05:15", "2025-03-09"},
      {"year boundary", "2026-01-01T03:00:00+01:00", "Europe/Berlin", "standard", "05:00", "2025-12-31"},
      {"zero time", "0001-01-01T00:00:00Z", "", "24_7", "", "0001-01-01"},

      // Europe/Berlin springs forward 2025-03-30 02:00 CET -> 03:00 CEST.
      {"spring: 00:30 CET", "2025-03-30T00:30:00+01:00", "Europe/Berlin", "standard", "05:00", "2025-03-29"},
      {"spring: 04:59 CEST", "2025-03-30T04:59:00+02:00", "Europe/Berlin", "standard", "05:00", "2025-03-29"},
      {"spring: 05:00 CEST", "2025-03-30T05:00:00+02:00", "Europe/Berlin", "standard", "05:00", "2025-03-30"},
      {"spring: 05:30 CEST", "2025-03-30T05:30:00+02:00", "Europe/Berlin", "standard", "05:00", "2025-03-30"},
      {"spring: 01:59 CET, skipped boundary", "2025-03-30T01:59:00+01:00", "Europe/Berlin", "standard", "02:30",
       "2025-03-29"},
      {"spring: 03:00 CEST, skipped boundary", "2025-03-30T03:00:00+02:00", "Europe/Berlin", "standard", "02:30",
       "2025-03-30"},
      {"spring: 03:10 CEST, skipped boundary", "2025-03-30T03:10:00+02:00", "Europe/Berlin", "standard", "02:30",
       "2025-03-30"},
      {"spring: 24_7", "2025-03-30T03:10:00+02:00", "Europe/Berlin", "24_7", "02:30", "2025-03-30"},

      // Europe/Berlin falls back 2025-10-26 03:00 CEST -> 02:00 CET.
      {"autumn: 04:30 CET", "2025-10-26T04:30:00+01:00", "Europe/Berlin", "standard", "05:00", "2025-10-25"},
      {"autumn: 04:59 CET", "2025-10-26T04:59:00+01:00", "Europe/Berlin", "standard", "05:00", "2025-10-25"},
      {"autumn: 05:00 CET", "2025-10-26T05:00:00+01:00", "Europe/Berlin", "standard", "05:00", "2025-10-26"},
      {"autumn: first 02:15 CEST", "2025-10-26T02:15:00+02:00", "Europe/Berlin", "standard", "02:30", "2025-10-25"},
      {"autumn: second 02:15 CET", "2025-10-26T02:15:00+01:00", "Europe/Berlin", "standard", "02:30", "2025-10-25"},
      {"autumn: first 02:45 CEST", "2025-10-26T02:45:00+02:00", "Europe/Berlin", "standard", "02:30", "2025-10-26"},
      {"autumn: second 02:45 CET", "2025-10-26T02:45:00+01:00", "Europe/Berlin", "standard", "02:30", "2025-10-26"},
      {"autumn: 24_7 late evening", "2025-10-26T23:30:00+01:00", "Europe/Berlin", "24_7", "05:00", "2025-10-26"},
  };
  for (const auto& c : cases) {
    auto got = BusinessDateLocal(At(c.instant), c.zone, c.mode, c.boundary);
    // Fatal, since reading *got from a failed result is undefined; later rows are then not run. A
    // wrong date only marks its own row.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Zone names must match in case, so "europe/berlin" is refused although "Europe/Berlin" is known.
// The last row fails on a boundary that "24_7" would not even use.
TEST(BusinessDateLocalTest, RefusesUnknownZonesAndBadConfiguration) {
  TimePoint t = At("2025-03-10T12:00:00Z");
  struct Case {
    std::string_view zone, mode, boundary, error;
  } cases[] = {
      {"Mars/Olympus_Mons", "standard", "05:00", "invalid domain operation: invalid restaurant timezone"},
      {"europe/berlin", "standard", "05:00", "invalid domain operation: invalid restaurant timezone"},
      {"../../etc/passwd", "standard", "05:00", "invalid domain operation: invalid restaurant timezone"},
      // The configuration is checked before the zone.
      {"Mars/Olympus_Mons", "Standard", "05:00", "invalid domain operation: unsupported business_day_mode"},
      {"UTC", "24_7", "25:00", "invalid domain operation: business_day_boundary_local_time is out of range"},
  };
  for (const auto& c : cases) {
    auto got = BusinessDateLocal(t, c.zone, c.mode, c.boundary);
    ASSERT_FALSE(got.has_value()) << c.zone << "/" << c.mode << "/" << c.boundary;
    EXPECT_EQ(got.error().Text(), c.error);
    // The error's kind is checked apart from its wording, so code that branches on Is keeps
    // working when a text changes.
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
  }
}

TEST(BusinessDateLocalTest, ReadsTheRestaurantsFields) {
  Restaurant restaurant{"Europe/Berlin", "", ""};
  // The empty mode and boundary fall back to "standard" and 05:00; 04:30 is 270 minutes, below
  // 300, hence the 25th.
  auto got = BusinessDateLocal(At("2025-10-26T04:30:00+01:00"), restaurant);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "2025-10-25");

  // Only the mode changes for the same instant, so the move to the 26th proves that this field is
  // read.
  restaurant.business_day_mode = "24_7";
  EXPECT_EQ(BusinessDateLocal(At("2025-10-26T04:30:00+01:00"), restaurant).value_or(""), "2025-10-26");
}

}  // namespace
}  // namespace tarvos::pos::domain::businessday
