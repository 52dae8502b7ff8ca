/*
 * Trims, changes case, cuts, counts and percent-decodes text held as UTF-8 bytes. Trimming uses
 * Decode, which answers 0 for a malformed sequence so that the walk stops there. Counting and
 * cutting step with DecodeRune, which instead reports a bad byte as a replacement rune of size 1,
 * so their loops always move on.
 */
#include "platform/text/text.h"
#include "platform/text/cut.h"

#include <cstdint>

namespace platform::text {
namespace {

bool IsUnicodeSpace(uint32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the UTF-8 sequence at text[i]; 0 when it is malformed.
size_t Decode(std::string_view text, size_t i, uint32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = b(i);
  // The top bits of the lead byte give the length: 0xE3 >> 4 is 0xE, so three bytes. A
  // continuation byte such as 0x80 fits no pattern and gives 0.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  out = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 goes from 3 to 0xC0 to 0x3000, a space.
    out = (out << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

}  // namespace

// Walks in from both ends only as far as the space goes, so trimming a long
// text again and again stays linear.
std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t rune = 0;
    size_t len = Decode(text, begin, rune);
    if (len == 0 || !IsUnicodeSpace(rune)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // The last sequence starts at most three continuation bytes back.
    size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    uint32_t rune = 0;
    size_t len = Decode(text, lead, rune);
    // The sequence must reach exactly to end: after 20 80 the walk back finds the space, but its
    // one byte falls short and the text stays.
    if (len == 0 || lead + len != end || !IsUnicodeSpace(rune)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside this range and pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// i must be below text.size(), as the lead byte is read before any bounds check.
Rune DecodeRune(std::string_view text, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  constexpr Rune kBad{kReplacementRune, 1};
  unsigned char lead = b(i);
  if (lead < 0x80) return {lead, 1};
  size_t n = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return kBad;
  char32_t value = n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return kBad;
    value = (value << 6) | (b(i + k) & 0x3F);
  }
  // Smallest value per length, indexed by n, to refuse overlong forms: C0 AF decodes to 0x2F,
  // below 0x80.
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kBad;
  return {value, n};
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementRune;
  auto put = [&](uint32_t byte) { out += static_cast<char>(byte); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += DecodeRune(text, i).size) ++count;
  return count;
}

std::string_view CutUTF8(std::string_view text, size_t max_bytes) {
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end + DecodeRune(text, end).size;
    // Cutting "aé" to 2 bytes gives "a", since the second character would end at byte 3.
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must be present: a trailing "%4" is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a slash. A plus that comes from "%2B" stays a plus, as
        // continue skips the test below.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace platform::text
