// Text helpers shared by both programs. Pure.
#pragma once

#include <string_view>

namespace platform::text {

// Trims ASCII white space (blank, tab, CR, LF, VT, FF) from both ends.
inline std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

}  // namespace platform::text
