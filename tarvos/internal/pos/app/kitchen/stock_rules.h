// The value rules of stock documents: quantities as decimal texts and
// business dates. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace tarvos::pos::app::kitchen {

// The trimmed text is digits with at most one full stop, holds at least one
// digit and is not zero: "1", "0.5", ".5", "5." and "007" pass; "", "0",
// "0.000", ".", "-1", "+1", "1e3", "1,5" and "1.2.3" fail.
bool PositiveDecimal(std::string_view text);

// The trimmed text is a calendar date "YYYY-MM-DD" whose day exists in its
// month (February 29 in leap years only).
bool ValidBusinessDate(std::string_view text);

}  // namespace tarvos::pos::app::kitchen
