// Character-level formatting. Printability of non-ASCII runes is approximated
// without Unicode tables: controls, separators, format characters, private use
// and noncharacters count as non-printable, every other valid rune as printable.
#include "tarvos/internal/platform/logging/format.h"

#include "platform/logging/text_value.h"
#include "platform/text/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace tarvos::platform::logging {
namespace {

using ::platform::logging::DecodeRune;
using ::platform::logging::IsPrint;
using ::platform::logging::IsSpace;

constexpr char kHex[] = "0123456789abcdef";

// Shortest round-trip digits and the decimal exponent of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Without a precision, to_chars gives the fewest digits that read back as the same double.
// Scientific form has one digit before the point, so -1250 is written "-1.25e+03" and becomes
// negative, "125" and 3. The value must be finite: infinities and NaN have no exponent to split
// off.
Digits Shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  Digits d;
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  // atoi reads the sign too, "-07" giving -7; the copy supplies the terminating null that buf
  // lacks.
  d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return d;
}

std::string Fixed(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  // The number of digits before the decimal point. With digits "125", exponent -3 gives point -2
  // and "0.00125", exponent 1 gives point 2 and "12.5", and exponent 4 gives point 5 and "12500".
  int point = d.exponent + 1;
  int count = static_cast<int>(d.digits.size());
  if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(d.digits);
  } else if (point >= count) {
    out.append(d.digits).append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(point)).append(".").append(d.digits, static_cast<size_t>(point));
  }
  return out;
}

// d.ddde+XX with at least two exponent digits.
std::string Scientific(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  // The sign is written apart from the magnitude, so the padding to two places counts digits only.
  out.append(fmt::format("e{}{:02}", d.exponent < 0 ? '-' : '+', std::abs(d.exponent)));
  return out;
}

std::string NonFinite(double value) { return std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"); }

}  // namespace

std::string_view TrimSpace(std::string_view text) { return ::platform::text::TrimUnicodeSpace(text); }

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    // Most of a line is plain ASCII: such a run goes in whole.
    if (size_t plain = ::platform::logging::PlainRunEnd(text, i, 0x80); plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20) {
            out.append("\\u00").push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t len = DecodeRune(text, i, rune);
    if (len == 0) {
      // Only one byte is skipped, so each undecodable byte gets its own replacement and decoding
      // resumes at the next one.
      out.append("\\ufffd");
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      // JSON allows both raw, but JavaScript counts them as line terminators.
      out.append(rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
}

void AppendInt(std::string& out, int64_t value) {
  // The longest int64 text is 20 characters with its sign, so the conversion cannot run out of
  // room.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

std::string FormatJSONFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  Digits d = Shortest(value);
  double magnitude = std::fabs(value);
  // Zero is kept out of the small-number test, or it would print as "0e+00". 1e-6 itself is still
  // fixed, "0.000001".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::string out = Scientific(d);
    // JSON keeps negative exponents short: 1e-07 -> 1e-7.
    size_t n = out.size();
    // Only a padded exponent matches: in "1e-10" the digit after the sign is 1, and in "1e-100"
    // the 'e' lies one place further left. Positive exponents start at 21 here and never carry a
    // padding zero.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  return Fixed(d);
}

std::string FormatTextFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  Digits d = Shortest(value);
  // The limits apply to the exponent alone and no digit is rounded away: 123456 has exponent 5 and
  // stays fixed, while 1234567 becomes 1.234567e+06.
  if (d.exponent < -4 || d.exponent >= 6) return Scientific(d);
  return Fixed(d);
}

std::string FormatTime(TimePoint time) {
  using namespace std::chrono;
  // floor goes to the earlier day even before 1970, so the time of day is never negative: one
  // nanosecond before the epoch is 23:59:59.999999999 on 1969-12-31.
  auto day = floor<days>(time);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> hms(time - day);
  const int year = static_cast<int>(ymd.year());
  // put fills exactly four places from an unsigned value, so a negative or longer year cannot go
  // through it.
  if (year < 0 || year > 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", year, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count(), hms.subseconds().count());
  }
  // Every line carries one: digits by hand, not through a format string.
  char text[] = "0000-00-00T00:00:00.000000000Z";
  auto put = [&text](size_t at, size_t width, uint64_t value) {
    // Fills from the right and pads with zeros: put(5, 2, 7) writes '7' at 6, then '0' at 5.
    // Digits beyond width would be dropped, so each field must fit.
    for (size_t i = at + width; i > at; value /= 10) text[--i] = static_cast<char>('0' + value % 10);
  };
  put(0, 4, static_cast<uint64_t>(year));
  put(5, 2, static_cast<unsigned>(ymd.month()));
  put(8, 2, static_cast<unsigned>(ymd.day()));
  put(11, 2, static_cast<uint64_t>(hms.hours().count()));
  put(14, 2, static_cast<uint64_t>(hms.minutes().count()));
  put(17, 2, static_cast<uint64_t>(hms.seconds().count()));
  put(20, 9, static_cast<uint64_t>(hms.subseconds().count()));
  return std::string(text, sizeof text - 1);
}

}  // namespace tarvos::platform::logging
