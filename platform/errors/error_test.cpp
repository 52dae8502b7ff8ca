/*
 * Checks that wrapping an error extends its text while its sentinel and typed detail stay
 * testable, that a plain error matches no sentinel, and that Quote escapes text.
 */
#include "platform/errors/error.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr Sentinel kTestSentinel{"test sentinel"};
constexpr Sentinel kOther{"other"};

struct Fields : ErrorDetail {
  std::string table;
};

TEST(ErrorTest, WrappingKeepsKindDetailAndGrowsText) {
  Error base = Error::Of(kTestSentinel, "missing id");
  EXPECT_EQ(base.Text(), "test sentinel: missing id");

  auto fields = std::make_shared<Fields>();
  fields->table = "orders";
  // WithDetail returns a copy, and Wrap carries its sentinel and detail over, so both can be read
  // from the outer error.
  Error wrapped = Error::Wrap(base.WithDetail(fields), "load: ", " (retry)");
  EXPECT_EQ(wrapped.Text(), "load: test sentinel: missing id (retry)");
  EXPECT_TRUE(wrapped.Is(kTestSentinel));
  EXPECT_FALSE(wrapped.Is(kOther));
  ASSERT_NE(wrapped.As<Fields>(), nullptr);
  EXPECT_EQ(wrapped.As<Fields>()->table, "orders");
}

TEST(ErrorTest, PlainErrorHasNoKind) {
  Error plain("boom");
  EXPECT_FALSE(plain.Is(kTestSentinel));
  EXPECT_EQ(plain.As<Fields>(), nullptr);
  // The implicit conversion takes the sentinel's text with no colon or detail.
  Error bare = kTestSentinel;
  EXPECT_EQ(bare.Text(), "test sentinel");
  EXPECT_TRUE(bare.Is(kTestSentinel));
}

}  // namespace
}  // namespace platform

#include "platform/errors/quote.h"

namespace platform {
namespace {

TEST(QuoteTest, EscapesLikeQuotedText) {
  // Valid UTF-8 letters pass unchanged, while the lone byte 0xff, which is not valid UTF-8,
  // becomes a hex escape; newline and tab get short escapes.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ftp", "\"ftp\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\t", "\"line\\nnext\\t\""},
      {"\x01", "\"\\x01\""},
      {"привет", "\"привет\""},
      {"\xff", "\"\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platform
