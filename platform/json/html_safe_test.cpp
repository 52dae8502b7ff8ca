// The escapes in every place a run can start or end, and the bytes that only
// look like the start of one.
#include "platform/json/html_safe.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

TEST(HTMLSafeTest, EscapesOnlyTheFiveAndCopiesTheRestByteForByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {"<", "\\u003c"},
      {"<>&", "\\u003c\\u003e\\u0026"},
      {"a<b>c&d", "a\\u003cb\\u003ec\\u0026d"},
      {"\xE2\x80\xA8x\xE2\x80\xA9", "\\u2028x\\u2029"},
      // The euro sign shares the lead byte; a cut-off sequence stays as it is.
      {"\xE2\x82\xAC<", "\xE2\x82\xAC\\u003c"},
      {"x\xE2\x80", "x\xE2\x80"},
      {"x\xE2", "x\xE2"},
      {"&\xE2\x80\xA8", "\\u0026\\u2028"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLSafe(c.in), c.want) << c.in;
}

// The scan steps eight bytes at a time: an escape at each offset of a step,
// runs that end on a step, and appending after text already there.
TEST(HTMLSafeTest, FindsEscapesAtEveryOffsetOfTheWordWideScan) {
  for (size_t at = 0; at < 20; ++at) {
    const std::string head(at, 'y'), tail(20 - at, 'y');
    EXPECT_EQ(HTMLSafe(head + ">" + tail), head + "\\u003e" + tail) << at;
    EXPECT_EQ(HTMLSafe(head + "\xE2\x80\xA9" + tail), head + "\\u2029" + tail) << at;
    EXPECT_EQ(HTMLSafe(head + "\xE2\x9C\x93" + tail), head + "\xE2\x9C\x93" + tail) << at;
  }
  std::string out = "head";
  AppendHTMLSafe(out, std::string(16, 'z') + "&");
  EXPECT_EQ(out, "head" + std::string(16, 'z') + "\\u0026");
}

}  // namespace
}  // namespace platform::json
