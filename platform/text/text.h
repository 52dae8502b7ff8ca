// Text helpers shared by both programs. Pure.
#pragma once

#include <optional>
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

// The trimmed text, or nothing when only space is left: optional texts are kept
// absent rather than blank.
inline std::optional<std::string> TrimmedOrAbsent(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Trims Unicode white space (U+0085, U+00A0, U+2000..U+200A, U+3000 and the
// others) as well; malformed bytes are not space.
std::string_view TrimUnicodeSpace(std::string_view text);

// One character of a UTF-8 text: its code point and its length in bytes. A
// byte that does not start a valid sequence (overlong, surrogate, beyond
// U+10FFFF, cut short) is one character U+FFFD of length 1, so a walk over
// the text consumes every byte and counts it.
struct Rune {
  char32_t value;
  size_t size;
};
inline constexpr char32_t kReplacementRune = 0xFFFD;
Rune DecodeRune(std::string_view text, size_t i);
// The UTF-8 form of rune; invalid code points are written as U+FFFD.
void AppendRune(std::string& out, char32_t rune);
// The number of characters in the sense of DecodeRune.
size_t RuneCount(std::string_view text);

std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

// Percent-decoding ("%41" → "A"); a malformed escape is kept as it is. With
// plus_is_space "+" is a blank, as in query strings.
std::string PercentDecode(std::string_view text, bool plus_is_space = false);

}  // namespace platform::text
