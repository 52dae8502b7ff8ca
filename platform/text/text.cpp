#include "platform/text/text.h"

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
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  out = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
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
    if (len == 0 || lead + len != end || !IsUnicodeSpace(rune)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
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

}  // namespace platform::text
