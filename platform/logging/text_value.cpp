/*
 * Decides whether a log value can stand bare in a key=value line, and writes it quoted and escaped
 * when it cannot. Both passes treat ASCII bytes directly where they can and send the rest through
 * DecodeRune, whose zero length marks a byte that is not valid UTF-8. IsSpace and IsPrint then
 * class the decoded rune. The functions keep no state between calls.
 */
#include "platform/logging/text_value.h"

#include <fmt/format.h>

namespace platform::logging {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A stray
  // continuation byte gets 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The mask drops the length bits, and each later byte adds six more. For C3 A9, C3 & 1F is 3,
  // and 3 << 6 | 29 gives E9.
  rune = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    rune = rune << 6 | (cc & 0x3F);
  }
  // The smallest rune allowed for each length, which refuses overlong forms: C0 80 decodes to 0,
  // below 0x80. Surrogates are refused too.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < kMin[len] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

size_t PlainRunEnd(std::string_view text, size_t i, unsigned char high) {
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= high || c == '"' || c == '\\') break;
    ++i;
  }
  return i;
}

bool IsSpace(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
  }
  return r >= 0x2000 && r <= 0x200A;
}

bool IsPrint(uint32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA0 || IsSpace(r)) return false;
  if (r == 0xAD || (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F)) return false;
  // The last mask catches the final two code points of every plane, for example 0x1FFFF & 0xFFFE
  // == 0xFFFE.
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000 || (r >= 0xE0000 && r <= 0xE007F)) return false;
  // Whatever is not listed above counts as printable, unassigned code points included.
  return true;
}

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == ' ' || c == '=' || c == '"' || c < 0x20) return true;
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t len = DecodeRune(text, i, rune);
    // U+FFFD passes IsPrint, so it is named here: it forces quotes, though AppendQuoted then
    // writes it unescaped.
    if (len == 0 || rune == 0xFFFD || IsSpace(rune) || !IsPrint(rune)) return true;
    i += len;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    // Printable ASCII other than the two escaped goes in as a run.
    if (size_t plain = PlainRunEnd(text, i, 0x7F); plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    uint32_t rune = 0;
    size_t len = DecodeRune(text, i, rune);
    // Only one byte is consumed, so decoding resumes at the very next one: E2 followed by 'A'
    // comes out as \xe2A.
    if (len == 0) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
      continue;
    }
    std::string_view bytes = text.substr(i, len);
    // Advanced before the switch, because its cases continue the for loop directly and skip the
    // code below.
    i += len;
    switch (rune) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\a': out.append("\\a"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\v': out.append("\\v"); continue;
    }
    if (IsPrint(rune)) {
      out.append(bytes);
    } else if (rune < 0x20 || rune == 0x7F) {
      out.append("\\x").push_back(kHex[rune >> 4]);
      out.push_back(kHex[rune & 0xF]);
    } else if (rune < 0x10000) {
      out.append(fmt::format("\\u{:04x}", rune));
    } else {
      out.append(fmt::format("\\U{:08x}", rune));
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string QuoteIfNeeded(std::string_view text) { return NeedsQuoting(text) ? Quote(text) : std::string(text); }

}  // namespace platform::logging
