/*
 * Checks how a request target is split and decoded, and how query text becomes numbers, flags and
 * lists. Requests are built in memory with MakeRequest, and most parsers are run over tables of
 * text and expected result. Bad input is treated in different ways on purpose: limit and offset
 * are refused with an error that reaches the client as a 400, a lenient number becomes 0, an
 * unknown flag gives the caller's fallback, and a bad list item is dropped.
 */
#include "tarvos/internal/platform/http/query.h"

#include <gtest/gtest.h>

#include <climits>

#include "tarvos/internal/platform/http/log_capture_test.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::platform::http {
namespace {

namespace domain = ::tarvos::pos::domain;

TEST(RequestTest, TargetSplitAndDecoded) {
  // The fragment is cut first, then the first "?" splits path from query. "=skip" stays in
  // raw_query, but ParseQuery drops it because its key is empty.
  Request r = MakeRequest("GET", "/orders/a%20b%2Fc?x=1+2&y=%26&x=3&flag&=skip#frag");
  EXPECT_EQ(r.raw_path, "/orders/a%20b%2Fc");
  EXPECT_EQ(r.path, "/orders/a b/c");
  EXPECT_EQ(r.raw_query, "x=1+2&y=%26&x=3&flag&=skip");
  EXPECT_EQ(r.Query("x"), "1 2");
  EXPECT_EQ(r.QueryValues("x"), (std::vector<std::string>{"1 2", "3"}));
  EXPECT_EQ(r.Query("y"), "&");
  EXPECT_TRUE(r.HasQuery("flag"));
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_FALSE(r.HasQuery("z"));
  EXPECT_EQ(PercentDecode("100%", false), "100%");  // a broken escape stays

  r.SetHeader("x-node-device-id", "");
  // Appended straight to the parsed pairs, so raw_query does not show it.
  r.query.emplace_back("node_device_id", "from-query");
  EXPECT_EQ(RequestNodeDeviceID(r), "from-query");  // an empty header does not count
  // The name differs only in case from the one set above, so the empty value is replaced; a second
  // entry behind it would never be found by Header.
  r.SetHeader("X-Node-Device-ID", "from-header");
  EXPECT_EQ(r.Header("X-NODE-DEVICE-ID"), "from-header");
  EXPECT_EQ(RequestNodeDeviceID(r), "from-header");
  EXPECT_EQ(RequestClientDeviceID(r), "");
}

TEST(QueryTest, OptionalNonNegativeInt) {
  struct Case {
    std::string text;
    bool ok;
    // Compared only when ok is true. Blank text counts as 0 and too many digits stop at INT_MAX,
    // while a blank beside a digit is an error.
    int value;
  } cases[] = {
      {"", true, 0},     {"   ", true, 0},     {"5", true, 5},        {"+5", true, 5},
      {"0", true, 0},    {"-1", false, 0},     {"abc", false, 0},     {" 5", false, 0},
      {"5 ", false, 0},  {"1.5", false, 0},    {"+-5", false, 0},     {"99999999999", true, INT_MAX},
  };
  for (const auto& c : cases) {
    auto got = OptionalNonNegativeInt(c.text, "limit");
    // ASSERT, not EXPECT: the lines below read either the value or the error, and the wrong one
    // may not be touched.
    ASSERT_EQ(got.has_value(), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(*got, c.value) << c.text;
    } else {
      EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation));
      EXPECT_EQ(got.error().Text(), "invalid domain operation: limit must be a non-negative integer");
    }
  }
}

TEST(QueryTest, LenientInt64NeverFails) {
  struct Case {
    std::string text;
    int64_t value;
  } cases[] = {
      {"", 0},          {"abc", 0},        {" 5", 0},         {"5 ", 0},
      {"+5", 5},        {"-7", -7},        {"+-5", 0},        {"1.5", 0},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN}, {"9x9999999999999999999", 0},
  };
  // Overflow stops at the nearer end of the int64 range, but one bad character gives 0 however
  // many digits surround it.
  for (const auto& c : cases) EXPECT_EQ(LenientInt64(c.text), c.value) << "'" << c.text << "'";
}

TEST(QueryTest, ReadLimitOffsetAnswersTheFirstBadValue) {
  LogCapture logs;
  Recorder w;
  // Both values are bad, so the single log line below shows that reading stopped at limit.
  Request r = MakeRequest("GET", "/orders?limit=abc&offset=-3");
  EXPECT_FALSE(ReadLimitOffset(r, w).has_value());
  EXPECT_EQ(w.Code(), 400);
  EXPECT_EQ(w.GetHeader("X-Error-Code"), "VALIDATION_FAILED");
  auto lines = logs.With("api вернул безопасную ошибку");
  ASSERT_EQ(lines.size(), 1u);  // the offset is never read
  EXPECT_EQ(lines[0]["internal_error"], "invalid domain operation: limit must be a non-negative integer");

  // A fresh recorder, since the first one already holds status 400. On success nothing may be
  // written, so that the handler can still choose its own answer.
  Recorder ok;
  auto got = ReadLimitOffset(MakeRequest("GET", "/orders?limit=20&offset=40"), ok);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->limit, 20);
  EXPECT_EQ(got->offset, 40);
  EXPECT_FALSE(ok.HeaderWritten());
}

TEST(QueryTest, BoolDefault) {
  struct Case {
    std::string query;
    // Where want differs from fallback, the text itself was understood. "yes" and the mixed-case
    // "tRuE" are not, so they return the fallback; "+" decodes to a blank and does the same.
    bool fallback, want;
  } cases[] = {
      {"", true, true},          {"v=yes", false, false},    {"v=yes", true, true},  {"v=%20TRUE%20", false, true},
      {"v=t", false, true},      {"v=1", false, true},        {"v=0", true, false},   {"v=False", true, false},
      {"v=tRuE", false, false},  {"v=+", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryBoolDefault(MakeRequest("GET", "/?" + c.query), "v", c.fallback), c.want) << c.query;
  }
}

TEST(QueryTest, Lists) {
  // Items are trimmed before they are read, so " 1" counts here although the strict parser refuses
  // " 5".
  EXPECT_EQ(QueryInts(" 1, x ,3, "), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(QueryInts("  "), (std::vector<int64_t>{}));
  EXPECT_EQ(QueryInts("-2,+4"), (std::vector<int64_t>{-2, 4}));
  EXPECT_EQ(QueryStrings("a, ,b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(QueryStrings(" a ,,b , "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(QueryStrings(""), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tarvos::platform::http
