/*
 * Checks the strict encoder, the lenient printable form and the code page names against tables of
 * text. The encoder's rows hold either the expected bytes or the full error text, so the wording
 * and the quoting of runes are pinned along with the mapping. The printable form is compared as
 * UTF-8, because it does not encode.
 */
#include "tarvos/internal/platform/receipt/escpos/codepage.h"

#include <gtest/gtest.h>

namespace tarvos::platform::receipt::escpos {
namespace {

TEST(CodepageEncodeTest, Table) {
  struct Case {
    std::string text;
    Codepage codepage;
    std::string want;  // the bytes, or the error text
    // Left out in rows that must encode; the failing rows set it to false, which turns want into
    // the error text.
    bool ok = true;
  } cases[] = {
      {"Total\t12\r\n", Codepage::kCP437, "Total\t12\r\n"},
      {"«Ahornhof» – 3×2 … €, ₽ 'x'", Codepage::kCP437, "\"Ahornhof\" - 3x2 ... EUR, RUB 'x'"},
      {"\u00a0\u201c\u201d\u201e\u2014\u2212\u2018\u2019", Codepage::kCP437, " \"\"\"--''"},
      {"АЯаяпрё Ё №", Codepage::kCP866, "\x80\x9f\xa0\xef\xaf\xe0\xf1 \xf0 \xfc"},
      {"Счёт — 350 ₽", Codepage::kCP866, "\x91\xe7\xf1\xe2 - 350 RUB"},
      {"Café", Codepage::kCP437, "escpos: unsupported rune for codepage: cp437 rune 'é'", false},
      {"Борщ", Codepage::kCP437, "escpos: unsupported rune for codepage: cp437 rune 'Б'", false},
      {"Ґ", Codepage::kCP866, "escpos: unsupported rune for codepage: cp866 rune 'Ґ'", false},
      {"\u2591", Codepage::kCP866, "escpos: unsupported rune for codepage: cp866 rune '░'", false},
      {"a\x1b@", Codepage::kCP437, "escpos: unsupported rune for codepage: cp437 rune '\\x1b'", false},
      {"\x7f", Codepage::kCP866, "escpos: unsupported rune for codepage: cp866 rune '\\x7f'", false},
      {"\u0085", Codepage::kCP437, "escpos: unsupported rune for codepage: cp437 rune '\\u0085'", false},
      {"\xff", Codepage::kCP437, "escpos: unsupported rune for codepage: cp437 rune '\uFFFD'", false},
  };
  for (const auto& c : cases) {
    auto got = Encode(c.text, c.codepage);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().Text(), c.want);
      // The text alone would not show that callers can still recognise the error by its sentinel.
      EXPECT_TRUE(got.error().Is(ErrUnsupportedRune));
    }
  }
  EXPECT_EQ(EncodeCP437("ab").value(), "ab");
  EXPECT_FALSE(EncodeCP437("ж").has_value());
  // U+0436 lies 0x26 past U+0410, hence 0x80 + 0x26 = 0xA6.
  EXPECT_EQ(EncodeCP866("ж").value(), "\xa6");
}

// Marks are counted per rune, not per byte: four Cyrillic letters take eight bytes yet give four
// marks under cp437. The undecodable byte 0xFF gives one mark as well.
TEST(PrintableTextTest, EveryUnprintableCharacterBecomesOneQuestionMark) {
  struct Case {
    std::string text;
    Codepage codepage;
    std::string want;
  } cases[] = {
      {"Борщ x2", Codepage::kCP437, "???? x2"},
      {"Борщ x2", Codepage::kCP866, "Борщ x2"},
      {"Café Ahornhof…", Codepage::kCP437, "Caf? Ahornhof..."},
      {"Ґрунт", Codepage::kCP866, "?рунт"},
      {"e\u0301 \U0001f600", Codepage::kCP437, "e? ?"},
      {"a\x1b" "d\x01\x7f\xff\tb", Codepage::kCP437, "a?d???\tb"},
      {"350 ₽ / 12 €", Codepage::kCP866, "350 RUB / 12 EUR"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.text, c.codepage), c.want) << c.text;
}

TEST(CodepageNameTest, OnlyCP866IsKept) {
  EXPECT_EQ(NormalizeCodepage(" CP866 "), Codepage::kCP866);
  // Names of other real encodings fall back too, without an error.
  for (std::string_view other : {"", "cp437", "cp1251", "utf-8"}) EXPECT_EQ(NormalizeCodepage(other), Codepage::kCP437);
}

}  // namespace
}  // namespace tarvos::platform::receipt::escpos
