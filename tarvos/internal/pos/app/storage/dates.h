// Business dates as the storage console writes them: exactly "YYYY-MM-DD".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarvos::pos::app::storage {

// A calendar date written exactly "YYYY-MM-DD"; nullopt for anything else.
inline std::optional<std::chrono::year_month_day> ParseCalendarDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t from, size_t len) -> std::optional<int> {
    int value = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace tarvos::pos::app::storage
