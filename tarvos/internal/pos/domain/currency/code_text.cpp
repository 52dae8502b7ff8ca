/*
 * Normalises currency codes with ICU, decoding UTF-8 one code point at a time, mapping it and
 * encoding it again.
 */
#include "tarvos/internal/pos/domain/currency/code_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tarvos::pos::domain::currency {

namespace {

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// U8_APPEND_UNSAFE does not check bounds; buf is large enough because U8_MAX_LENGTH covers the
// longest encoding of a code point.
void AppendUTF8(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<int32_t>(text.size());
  // No increment here, since U8_NEXT itself moves i past the bytes it read.
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(Bytes(text), i, length, c);
    // U8_NEXT reports malformed input as a negative c, which must not reach u_toupper.
    AppendUTF8(out, c < 0 ? 0xFFFD : u_toupper(c));
  }
  return out;
}

std::string NormalizeCurrencyCode(std::string_view code) { return ToUpper(TrimSpace(code)); }

}  // namespace tarvos::pos::domain::currency
