// Amounts in minor units as receipt text: "1 234,56 RUB". Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvos::platform::receipt::engine {

// Digits beyond this are treated as this many; callers pass 0 to 4.
inline constexpr int kMaxMinorDigits = 18;

// Thousands grouped by blanks, a comma before the minor digits, then a blank
// and the trimmed suffix when there is one. Every int64 amount formats,
// the most negative one included.
std::string FormatMoneyMinorWithProfile(int64_t amount_minor, int digits, std::string_view suffix);

// The suffix printed for a currency code: "RUB" for any spelling of rub, the
// trimmed code as written for the others, nothing for a blank code.
std::string CurrencySuffix(std::string_view currency_code);

}  // namespace tarvos::platform::receipt::engine
