// Text normalisation the printing checks share. Pure.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/text.h"

namespace tarvos::pos::domain::receipt {

using ::platform::text::TrimSpace;

using ::platform::text::IsBlank;

// Trimmed and ASCII lower-cased, the form printer kinds are compared in.
inline std::string LowerTrim(std::string_view text) { return ::platform::text::AsciiLower(TrimSpace(text)); }

}  // namespace tarvos::pos::domain::receipt
