// Duration parsing. Arithmetic is on unsigned 64-bit magnitudes so that the
// most negative duration still parses; fractions go through a double, which is
// exact to the nanosecond even for fractions of hours.
#include "platform/config/duration.h"

#include <cstdint>

namespace platform::config {
namespace {

// 2^63, the magnitude of the most negative count. The largest positive count is one less, which
// ParseDuration checks separately.
constexpr uint64_t kLimit = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes [0-9]*; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying so that x * 10 cannot wrap. The test after it catches the last
    // digit: 922337203685477580 followed by 9 is one above the limit.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes [0-9]*; digits beyond the 63-bit range are dropped, not an error.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Dropped digits are still consumed, so that the unit is found behind them. scale stops
    // growing along with x, which keeps x / scale correct.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::optional<uint64_t> UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // The micro sign and the Greek letter mu look alike but are different code points.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a lone zero may go without a unit; "3" fails below.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return std::nullopt;
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, whole)) return std::nullopt;
    bool has_whole = s.size() != before;

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, fraction, scale);
      has_fraction = s.size() != at;
    }
    if (!has_whole && !has_fraction) return std::nullopt;  // ".s", "-.s"

    // The unit runs up to the next digit or point, so "1m30s" splits after the m and "5 s" yields
    // the unknown unit " s".
    size_t i = 0;
    while (i < s.size() && !(s[i] == '.' || IsDigit(s[i]))) ++i;
    if (i == 0) return std::nullopt;  // missing unit
    auto unit = UnitNanos(s.substr(0, i));
    s.remove_prefix(i);
    if (!unit) return std::nullopt;

    // Dividing first keeps the product from wrapping; for hours the largest whole number is
    // 2562047.
    if (whole > kLimit / *unit) return std::nullopt;
    uint64_t value = whole * *unit;
    if (fraction > 0) {
      // For ".5s" this is 5 * (1e9 / 10) = 500000000. The cast drops anything below a nanosecond.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
      if (value > kLimit) return std::nullopt;
    }
    if (value > kLimit - total) return std::nullopt;
    total += value;
  }
  // Unsigned negation lets 2^63 become the most negative count, so this must precede the positive
  // limit.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::chrono::nanoseconds DurationOr(const Source& source, std::string_view key, std::chrono::nanoseconds fallback) {
  // A missing key gives an empty text, which does not parse, so absent and malformed values both
  // end in the fallback.
  auto parsed = ParseDuration(source.Get(key, ""));
  if (parsed && parsed->count() > 0) return *parsed;
  return fallback;
}

}  // namespace platform::config
