/*
 * Runs tables of byte strings through trimming, decoding, counting and cutting and compares the
 * results with the expected ones. Each table mixes well-formed UTF-8 with malformed bytes, because
 * a bad byte has to be kept and treated as one character. The decoding test also encodes the valid
 * characters back, so that DecodeRune and AppendRune check each other.
 */
#include "platform/text/text.h"
#include "platform/text/cut.h"

#include <gtest/gtest.h>

#include "platform/errors/quote.h"

namespace platform::text {
namespace {

TEST(TrimTest, AsciiAndUnicode) {
  // Both trims run on the same input. In the row that starts with U+00A0 and a stray byte, the
  // Unicode trim takes the two bytes of the space and stops at the stray one; the ASCII trim
  // changes nothing.
  struct Case {
    std::string_view in, ascii, unicode;
  } cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"  a b ", "a b", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "\xc2\xa0x\xe3\x80\x80", "x"},
      {"\xe2\x80\x83 id \xc2\x85", "\xe2\x80\x83 id \xc2\x85", "id"},
      {"\xff x", "\xff x", "\xff x"},
      {"x\x80 ", "x\x80", "x\x80"},
      {"\xc2\xa0\xa0 x", "\xc2\xa0\xa0 x", "\xa0 x"},
      {"x \xe3\x80", "x \xe3\x80", "x \xe3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.ascii);
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.unicode);
  }
  // Letters outside ASCII pass through with their bytes unchanged.
  EXPECT_EQ(AsciiUpper("rub ж"), "RUB ж");
  EXPECT_EQ(AsciiLower("USB ESC"), "usb esc");
}

TEST(RuneTest, DecodesValidSequencesAndCountsEachBadByteOnce) {
  struct Case {
    std::string_view in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"A", U'A', 1},
      {"\xd0\x96", U'Ж', 2},
      {"\xe2\x82\xbd", U'\u20bd', 3},
      {"\xf0\x9f\x98\x80", U'\U0001f600', 4},
      {"\xff", kReplacementRune, 1},
      {"\xc0\xaf", kReplacementRune, 1},          // overlong "/"
      {"\xed\xa0\x80", kReplacementRune, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacementRune, 1},  // beyond U+10FFFF
      {"\xe2\x82", kReplacementRune, 1},          // cut short
  };
  for (const auto& c : cases) {
    Rune got = DecodeRune(c.in, 0);
    EXPECT_EQ(got.value, c.rune) << Quote(c.in);
    EXPECT_EQ(got.size, c.size) << Quote(c.in);
    // A replacement rune no longer tells which byte it came from, so only valid rows can make the
    // round trip.
    if (got.value != kReplacementRune) {
      std::string back;
      AppendRune(back, got.value);
      EXPECT_EQ(back, c.in);
    }
  }
  // Three two-byte letters, a blank, one three-byte character and one bad byte: 3 + 1 + 1 + 1 = 6.
  EXPECT_EQ(RuneCount("\xd0\x9c\xd0\xb8\xd1\x80 \xe2\x82\x82\xff"), 6u);
}

TEST(RuneTest, CutUTF8NeverEndsInsideACharacter) {
  struct Case {
    std::string_view in;
    size_t max;
    std::string_view want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"ab\xd0\x96", 3, "ab"},               // Ж would need a fourth byte
      {"ab\xd0\x96", 4, "ab\xd0\x96"},
      {"\xf0\x9f\x98\x80x", 3, ""},           // the emoji whole or not at all
      {"a\xff\xfe", 2, "a\xff"},              // a bad byte is one character
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutUTF8(c.in, c.max), c.want) << Quote(c.in) << " " << c.max;
}

}  // namespace
}  // namespace platform::text
