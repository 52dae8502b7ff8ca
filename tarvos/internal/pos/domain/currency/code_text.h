// Text normalisation of currency codes: Unicode blanks trimmed, letters
// upper-cased, the way every lookup of a code and every message quoting one
// sees it. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/text.h"

namespace tarvos::pos::domain::currency {

// Strips Unicode white space from both ends.
inline std::string_view TrimSpace(std::string_view text) { return ::platform::text::TrimUnicodeSpace(text); }
// Simple (one-to-one) upper-case mapping per code point; an invalid UTF-8 byte
// becomes U+FFFD.
std::string ToUpper(std::string_view text);
// TrimSpace, then ToUpper.
std::string NormalizeCurrencyCode(std::string_view code);

}  // namespace tarvos::pos::domain::currency
