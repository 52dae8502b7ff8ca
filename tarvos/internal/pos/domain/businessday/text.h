// Trimming of configuration texts (zone names, boundaries) the way every
// other setting is trimmed: Unicode white space at both ends. Pure.
#pragma once

#include <string_view>

#include "platform/text/text.h"

namespace tarvos::pos::domain::businessday {

inline std::string_view TrimSpace(std::string_view text) { return ::platform::text::TrimUnicodeSpace(text); }

}  // namespace tarvos::pos::domain::businessday
