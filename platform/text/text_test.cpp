#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(TrimTest, AsciiAndUnicode) {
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
  EXPECT_EQ(AsciiUpper("rub ж"), "RUB ж");
  EXPECT_EQ(AsciiLower("USB ESC"), "usb esc");
}

}  // namespace
}  // namespace platform::text
