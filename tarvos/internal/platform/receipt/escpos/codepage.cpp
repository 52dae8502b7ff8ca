/*
 * Converts UTF-8 text for the printer one rune at a time, in a strict form that yields code page
 * bytes and a lenient form that stays UTF-8. Both ask the shared replacement table first and the
 * code page second, so a rune with a replacement is accepted under either page. They part on a
 * rune that neither lookup knows: the strict form fails and names it, the lenient one writes a
 * question mark. Since the lookups are the same, output of the lenient form passes the strict one
 * for the same code page.
 */
#include "tarvos/internal/platform/receipt/escpos/codepage.h"

#include <fmt/format.h>

#include "platform/text/text.h"

namespace tarvos::platform::receipt::escpos {
namespace {

using ::platform::text::DecodeRune;

bool IsPlainASCII(char32_t rune) { return rune == '\n' || rune == '\t' || rune == '\r' || (rune >= 0x20 && rune <= 0x7E); }

std::optional<char> RuneCP437(char32_t rune) {
  if (IsPlainASCII(rune)) return static_cast<char>(rune);
  return std::nullopt;
}

// Only the Russian alphabet and the numero sign; the box drawing and other
// letters the code page holds are refused on purpose, like any foreign rune.
std::optional<char> RuneCP866(char32_t rune) {
  if (IsPlainASCII(rune)) return static_cast<char>(rune);
  // These 64 runes map in one run onto 0x80 to 0xBF: U+042F gives 0x80 + 0x1F = 0x9F.
  if (rune >= 0x0410 && rune <= 0x043F) return static_cast<char>(0x80 + (rune - 0x0410));
  // The last sixteen small letters do not follow on from 0xBF but start again at 0xE0: U+0447
  // gives 0xE0 + 7 = 0xE7.
  if (rune >= 0x0440 && rune <= 0x044F) return static_cast<char>(0xE0 + (rune - 0x0440));
  if (rune == 0x0401) return static_cast<char>(0xF0);
  if (rune == 0x0451) return static_cast<char>(0xF1);
  if (rune == 0x2116) return static_cast<char>(0xFC);
  return std::nullopt;
}

std::optional<char> RuneIn(char32_t rune, Codepage codepage) {
  return codepage == Codepage::kCP866 ? RuneCP866(rune) : RuneCP437(rune);
}

// The rune in single quotes, escaped where it would not show ("%q" of a rune).
std::string QuoteRune(char32_t rune) {
  switch (rune) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (rune < 0x20 || rune == 0x7F) return fmt::format("'\\x{:02x}'", static_cast<unsigned>(rune));
  bool invisible = (rune >= 0x80 && rune <= 0x9F) || rune == 0xAD || (rune >= 0x200B && rune <= 0x200F) ||
                   rune == 0x2028 || rune == 0x2029 || rune == 0xFEFF;
  if (invisible) return fmt::format("'\\u{:04x}'", static_cast<unsigned>(rune));
  std::string out = "'";
  ::platform::text::AppendRune(out, rune);
  return out + "'";
}

std::string_view Name(Codepage codepage) { return codepage == Codepage::kCP866 ? "cp866" : "cp437"; }

}  // namespace

Codepage NormalizeCodepage(std::string_view codepage) {
  return ::platform::text::AsciiLower(::platform::text::TrimSpace(codepage)) == "cp866" ? Codepage::kCP866
                                                                                          : Codepage::kCP437;
}

std::optional<std::string_view> Replacement(char32_t rune) {
  switch (rune) {
    case 0x00A0: return " ";
    case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E: return "\"";
    case 0x00D7: return "x";
    case 0x2013: case 0x2014: case 0x2212: return "-";
    case 0x2018: case 0x2019: return "'";
    case 0x2026: return "...";
    case 0x20AC: return "EUR";
    case 0x20BD: return "RUB";
    default: return std::nullopt;
  }
}

::platform::Result<std::string> Encode(std::string_view text, Codepage codepage) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto rune = DecodeRune(text, i);
    // The step comes before the replacement branch, whose continue would otherwise read the same
    // rune again without end.
    i += rune.size;
    if (auto replacement = Replacement(rune.value)) {
      out += *replacement;
      continue;
    }
    auto byte = RuneIn(rune.value, codepage);
    // The first unknown rune ends the call; the bytes gathered so far are dropped and only the
    // error is returned.
    if (!byte) {
      return ::platform::Fail(::platform::Error::Of(
          ErrUnsupportedRune, fmt::format("{} rune {}", Name(codepage), QuoteRune(rune.value))));
    }
    out += *byte;
  }
  return out;
}

::platform::Result<std::string> EncodeCP437(std::string_view text) { return Encode(text, Codepage::kCP437); }
::platform::Result<std::string> EncodeCP866(std::string_view text) { return Encode(text, Codepage::kCP866); }

std::string PrintableText(std::string_view text, Codepage codepage) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto rune = DecodeRune(text, i);
    if (auto replacement = Replacement(rune.value)) {
      out += *replacement;
    } else if (RuneIn(rune.value, codepage)) {
      // Copies the rune's UTF-8 bytes, not its code page byte, so the result still has to go
      // through Encode before printing.
      out.append(text.substr(i, rune.size));
    } else {
      out += '?';
    }
    i += rune.size;
  }
  return out;
}

}  // namespace tarvos::platform::receipt::escpos
