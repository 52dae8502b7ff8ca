// Shortest digits come from std::to_chars in scientific form; the exponent is
// then spelt out by hand, because the fixed form of to_chars prints the exact
// binary value of large numbers instead of the shortest digits padded with zeros.
#include "platform/config/plain_decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::config {

std::string PlainDecimal(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));  // [-]d[.ddd]e(+|-)xx

  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  // Digits before the decimal point.
  int point = exponent + 1;
  int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(digits);
  } else if (point >= count) {
    out.append(digits).append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point)).append(".").append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace platform::config
