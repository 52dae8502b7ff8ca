#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(TrimSpaceTest, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {{"", ""}, {" \t\r\n", ""}, {"  a b ", "a b"}, {"x", "x"}, {"\xc2\xa0x", "\xc2\xa0x"}};
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want);
}

}  // namespace
}  // namespace platform::text
