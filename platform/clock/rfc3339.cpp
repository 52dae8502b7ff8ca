/*
 * Converts between time points and RFC 3339 text. Both formatting functions share one routine and
 * differ only in whether trailing fraction zeros are dropped. Parsing checks the fixed character
 * positions first, then the optional fraction and the zone, whose offset it removes, so both
 * directions work on UTC times.
 */
#include "platform/clock/rfc3339.h"

#include <fmt/format.h>

namespace platform::clock {

namespace chrono = std::chrono;

namespace {

// Written into one buffer: the store formats every time it writes, inside the
// transaction every terminal waits for.
std::string Format(TimePoint t, bool trim_fraction) {
  // floor and not a cast, because times before 1970 are negative: one nanosecond before the epoch
  // must give 1969-12-31 and a remainder of 23:59:59.999999999, not 1970-01-01 and a negative one.
  auto day = chrono::floor<chrono::days>(t);
  chrono::year_month_day ymd{day};
  // Less than a day: fits the 64-bit nanoseconds.
  chrono::hh_mm_ss<chrono::nanoseconds> tod{chrono::duration_cast<chrono::nanoseconds>(t - day)};
  char text[64];
  char* end = fmt::format_to(text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                             static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                             tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  const int64_t nanos = tod.subseconds().count();
  if (!trim_fraction || nanos != 0) {
    end = fmt::format_to(end, ".{:09}", nanos);
    // nanos is not 0 here, so the loop stops at a nonzero digit before it reaches the point:
    // .250000000 becomes .25.
    if (trim_fraction) {
      while (end[-1] == '0') --end;
    }
  }
  *end++ = 'Z';
  return std::string(text, end);
}

}  // namespace

std::string FormatRFC3339(TimePoint t) { return Format(t, true); }

std::string FormatRFC3339Fixed(TimePoint t) { return Format(t, false); }

namespace {

// Takes exactly count ASCII digits. On false, out may hold a partial number.
bool Digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TimePoint> ParseRFC3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The shortest valid text has 20 characters, which also guarantees that text[19] exists below.
  if (text.size() < 20 || !Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || text[10] != 'T' || !Digits(text, 11, 2, hour) ||
      text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    size_t digits = pos - start;
    if (digits == 0 || digits > 9) return std::nullopt;
    for (size_t i = start; i < pos; ++i) nanos = nanos * 10 + (text[i] - '0');
    // Pads to nanoseconds: .25 reads as 25 and is multiplied by ten seven times.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  std::string_view zone = text.substr(pos);
  if (zone != "Z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) || zone[3] != ':' ||
        !Digits(zone, 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
  }
  chrono::year_month_day ymd{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                             chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses dates such as February 30. A second of 60 is refused as well.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  auto local = chrono::sys_days{ymd} + chrono::hours{hour} + chrono::minutes{minute} + chrono::seconds{second};
  // Local time minus offset is UTC: 08:00 at +03:00 gives 05:00. Converting to TimePoint first
  // keeps the sum in 128 bits.
  return TimePoint{local} + chrono::nanoseconds{nanos} - chrono::minutes{offset_minutes};
}

}  // namespace platform::clock
