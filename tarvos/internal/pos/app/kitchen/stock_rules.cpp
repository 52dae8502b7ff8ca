/*
 * Checks texts without changing them: both functions trim blanks first but return just a verdict,
 * so a caller that stores the text must trim it too. A quantity is scanned character by character
 * and not converted, so its length cannot overflow anything or lose digits.
 */
#include "tarvos/internal/pos/app/kitchen/stock_rules.h"

#include <chrono>

#include "platform/text/text.h"

namespace tarvos::pos::app::kitchen {

using ::platform::text::TrimSpace;

bool PositiveDecimal(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  int stops = 0;
  bool non_zero = false;
  bool digit = false;
  for (char c : t) {
    if (c == '.') {
      if (++stops > 1) return false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      // Once set, the flag stays set: in "100" the leading 1 sets it and the zeros leave it alone.
      non_zero = non_zero || c != '0';
    } else {
      return false;
    }
  }
  return digit && non_zero;
}

bool ValidBusinessDate(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  // The length is tested first, which makes t[4], t[7] and the reads below stay in range.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  auto number = [&](size_t from, size_t n, int& out) {
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return false;
  // year_month_day accepts impossible dates such as 2023-02-29 on construction; ok() is what
  // rejects them.
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                     std::chrono::day{static_cast<unsigned>(d)}}
      .ok();
}

}  // namespace tarvos::pos::app::kitchen
