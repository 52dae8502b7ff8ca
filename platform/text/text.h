// Text helpers shared by both programs. Pure.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Trims ASCII white space (blank, tab, CR, LF, VT, FF) from both ends: ids,
// codes and settings are trimmed this way.
inline std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

inline bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

// Trims Unicode white space (U+0085, U+00A0, U+2000..U+200A, U+3000 and the
// others) as well; malformed bytes are not space.
std::string_view TrimUnicodeSpace(std::string_view text);

std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

}  // namespace platform::text
