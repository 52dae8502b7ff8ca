// Character-level formatting. Printability of non-ASCII runes is approximated
// without Unicode tables: controls, separators, format characters, private use
// and noncharacters count as non-printable, every other valid rune as printable.
#include "tarvos/internal/platform/logging/format.h"

#include "platform/text/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace tarvos::platform::logging {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes the rune at s[i]; returns its length, 0 for an invalid byte.
size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  rune = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    rune = rune << 6 | (cc & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < kMin[len] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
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
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000 || (r >= 0xE0000 && r <= 0xE007F)) return false;
  return true;
}

// Shortest round-trip digits and the decimal exponent of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Digits Shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(end - buf));
  Digits d;
  if (text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return d;
}

std::string Fixed(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  int point = d.exponent + 1;
  int count = static_cast<int>(d.digits.size());
  if (point <= 0) {
    out.append("0.").append(static_cast<size_t>(-point), '0').append(d.digits);
  } else if (point >= count) {
    out.append(d.digits).append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(point)).append(".").append(d.digits, static_cast<size_t>(point));
  }
  return out;
}

// d.ddde+XX with at least two exponent digits.
std::string Scientific(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  out.append(fmt::format("e{}{:02}", d.exponent < 0 ? '-' : '+', std::abs(d.exponent)));
  return out;
}

std::string NonFinite(double value) { return std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"); }

}  // namespace

std::string_view TrimSpace(std::string_view text) { return ::platform::text::TrimUnicodeSpace(text); }

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20) {
            out.append("\\u00").push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t rune = 0;
    size_t len = DecodeRune(text, i, rune);
    if (len == 0) {
      out.append("\\ufffd");
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      out.append(rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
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
    if (len == 0 || rune == 0xFFFD || IsSpace(rune) || !IsPrint(rune)) return true;
    i += len;
  }
  return false;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t rune = 0;
    size_t len = DecodeRune(text, i, rune);
    if (len == 0) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      ++i;
      continue;
    }
    std::string_view bytes = text.substr(i, len);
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
  return out;
}

std::string FormatJSONFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  Digits d = Shortest(value);
  double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::string out = Scientific(d);
    // JSON keeps negative exponents short: 1e-07 -> 1e-7.
    size_t n = out.size();
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  return Fixed(d);
}

std::string FormatTextFloat(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  Digits d = Shortest(value);
  if (d.exponent < -4 || d.exponent >= 6) return Scientific(d);
  return Fixed(d);
}

std::string FormatTime(TimePoint time) {
  using namespace std::chrono;
  auto day = floor<days>(time);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> hms(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

}  // namespace tarvos::platform::logging
