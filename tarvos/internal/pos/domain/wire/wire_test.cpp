/*
 * Exercises the JSON wire layer with gtest. Two small records, one held in a list by the other, go
 * out through the Put helpers and Marshal and come back through Reader, so key order, omitted
 * fields and error texts are checked at both levels. Other tests hold a special-purpose routine
 * against the one it must agree with: AppendMarshaledString against Marshal, CheckJSON against
 * Parse, QuickAccept against the library's own parser. Expectations are mostly exact bytes or
 * exact error texts, so changing a key or field in either record means changing the expected
 * strings too. Each test builds its own data and depends on no other having run.
 */
#include "tarvos/internal/pos/domain/wire/wire.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/accept.h"
#include "tarvos/internal/pos/domain/wire/depth.h"
#include "tarvos/internal/pos/domain/wire/marshal_string.h"
#include "tarvos/internal/pos/domain/wire/peer.h"

namespace tarvos::pos::domain::wire {
namespace {

struct Line {
  std::string name;
  int64_t quantity = 0;
  Json ToJSON() const {
    Json j = Json::object();
    Put(j, "name", name);
    Put(j, "quantity", quantity);
    return j;
  }
  // Field() only remembers the first failure and returns the reader for chaining, so nothing is
  // known to be valid until Finish() is asked. Undeclared keys also surface there or in the
  // chain's stored error, which is why the record is returned only after that check.
  static Result<Line> FromJSON(const Json& j) {
    Line line;
    Reader r(j, "Line");
    r.Field("name", line.name).Field("quantity", line.quantity);
    if (auto st = r.Finish(); !st) return std::unexpected(st.error());
    return line;
  }
};

// Carries one field for each writing style: always written, written when present, written when not
// empty, a time, a list of records and raw JSON.
struct Order {
  std::string id;
  std::optional<std::string> table_id;
  std::string comment;
  TimePoint opened_at{};
  std::vector<Line> lines;
  RawJSON payload;
  // The sequence of these calls is the key order in the text, and the tests compare that text byte
  // for byte, so moving a line breaks them.
  Json ToJSON() const {
    Json j = Json::object();
    Put(j, "id", id);
    PutOptional(j, "table_id", table_id);
    PutOmitEmpty(j, "comment", comment);
    Put(j, "opened_at", opened_at);
    Put(j, "lines", lines);
    Put(j, "payload", payload);
    return j;
  }
  static Result<Order> FromJSON(const Json& j) {
    Order o;
    Reader r(j, "Order");
    // Overload choice does the work: a vector of Line goes through the array overload, which calls
    // Line::FromJSON for each element that is not null and stops at the first error, leaving that
    // error as this record's own.
    r.Field("id", o.id)
        .Field("table_id", o.table_id)
        .Field("comment", o.comment)
        .Field("opened_at", o.opened_at)
        .Field("lines", o.lines)
        .Field("payload", o.payload);
    if (auto st = r.Finish(); !st) return std::unexpected(st.error());
    return o;
  }
};

TEST(WireTest, WritesDeclaredOrderAndLeavesEmptyOptionalsOut) {
  Order o;
  o.id = "o1";
  o.opened_at = *::platform::clock::ParseRFC3339("2025-03-01T05:00:00.5Z");
  o.lines = {{"Tea", 2}};
  // The payload is given with spaces and with b before a. Writing parses it again, so the expected
  // text has lost the spaces but kept the member order.
  o.payload = {R"({"b": 1, "a": [1, 2]})"};
  EXPECT_EQ(Marshal(o.ToJSON()),
            R"({"id":"o1","opened_at":"2025-03-01T05:00:00.5Z","lines":[{"name":"Tea","quantity":2}],)"
            R"("payload":{"b":1,"a":[1,2]}})");
  // Present but empty: PutOptional looks only at whether a value is held, so "" is written, where
  // PutOmitEmpty would have dropped it.
  o.table_id = "";
  o.comment = "x";
  EXPECT_NE(Marshal(o.ToJSON()).find(R"("table_id":"","comment":"x")"), std::string::npos);
}

TEST(WireTest, PutsAJsonValueAsItIs) {
  Json out = Json::object();
  Put(out, "nested", Json::parse(R"({"a":[1,{"b":null}],"c":"d"})"));
  Put(out, "scalar", Json("x"));
  EXPECT_EQ(Marshal(out), R"({"nested":{"a":[1,{"b":null}],"c":"d"},"scalar":"x"})");
}

TEST(WireTest, WholeFloatsHaveNoFraction) {
  Json j = Json::object();
  Put(j, "a", 0.0);
  Put(j, "b", -1.0);
  Put(j, "c", 2.5);
  EXPECT_EQ(Marshal(j), R"({"a":0,"b":-1,"c":2.5})");
}

TEST(WireTest, HtmlSafeEscapesAndInvalidUtf8NeverThrow) {
  Json j = Json::object();
  // The two three-byte sequences are U+2028 and U+2029, and 0xff can occur nowhere in valid UTF-8,
  // so it must come out as the replacement character EF BF BD.
  j["t"] = "<b>&\xe2\x80\xa8\xe2\x80\xa9 \xff ok";
  EXPECT_EQ(Marshal(j), "{\"t\":\"\\u003cb\\u003e\\u0026\\u2028\\u2029 \xEF\xBF\xBD ok\"}");
  j["list"] = Json::array({1, Json::object()});
  // Indenting must not change the escapes, and an empty object stays as {} on one line instead of
  // being opened up.
  EXPECT_EQ(MarshalIndent(j, 2),
            "{\n  \"t\": \"\\u003cb\\u003e\\u0026\\u2028\\u2029 \xEF\xBF\xBD ok\",\n  \"list\": [\n    1,\n    {}\n  ]\n}");
}

// The string writer must give Marshal's bytes for any stored text: escapes,
// the HTML-safe forms, every kind of well-formed and broken UTF-8.
TEST(WireTest, AStringIsAppendedAsMarshalWritesIt) {
  // The NUL case passes its length of 10 explicitly; built from the bare literal, the string would
  // end after "nul ".
  const std::vector<std::string> cases = {
      "", "plain id-42", "quote \" back \\ slash /", "<b>&</b>", "\b\t\n\f\r", std::string("nul \0 here", 10),
      "\x01\x1f\x7f", "Кафе «Терраса» €5", "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xa7", "\xf0\x9f\x8d\x95 pizza",
      "\xff", "ok \xc3", "\xc3\x28", "\xc0\xaf overlong", "\xe0\x80\xaf", "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 too high", "\xf0\x8f\xbf\xbf", "\xe2\x80", "cut \xf0\x9f\x8d", "\x80\x80 lone tails",
      R"({"total":1250,"name":"a<b"})"};
  for (const auto& text : cases) {
    // Starting from "x" shows that the call appends and leaves what the buffer already held.
    std::string out = "x";
    AppendMarshaledString(out, text);
    EXPECT_EQ(out, "x" + Marshal(Json(text))) << testing::PrintToString(text);
  }
  // Random bytes, weighted to the ones that start or continue a sequence.
  uint32_t seed = 12345;
  // The seed is fixed and the unsigned arithmetic wraps modulo 2^32, so every run makes the same
  // texts and a failure can be repeated.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const unsigned char pool[] = {'a', '"', '\\', '<', 0x01, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xa8, 0xbf,
                                0xc2, 0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // The shift drops the low eight bits, which repeat after few steps in a generator that works
    // modulo a power of two. Pool elements are one byte wide, so sizeof is also their count.
    for (size_t len = next() % 8; len > 0; --len) text += static_cast<char>(pool[(next() >> 8) % sizeof pool]);
    std::string out;
    AppendMarshaledString(out, text);
    ASSERT_EQ(out, Marshal(Json(text))) << testing::PrintToString(text);
  }
}

// An error inside a list element names the inner record: a quantity of 1.5 is reported as
// Line.quantity, not as Order.lines, because Line::FromJSON's error is passed up unchanged.
TEST(WireTest, StrictDecodingRefusesUndeclaredAndMistypedFields) {
  struct Case {
    std::string text;
    std::string want;  // empty: decodes
  } cases[] = {
      {R"({"id":"o1","lines":[{"name":"Tea","quantity":2}],"table_id":null})", ""},
      {R"({"id":"o1","extra":1})", "invalid domain operation: json: unknown field \"extra\""},
      {R"({"id":"o1","lines":[{"name":"Tea","qty":2}]})", "invalid domain operation: json: unknown field \"qty\""},
      {R"({"id":7})", "invalid domain operation: json: cannot unmarshal into field Order.id of type string"},
      {R"({"lines":[{"quantity":1.5}]})", "invalid domain operation: json: cannot unmarshal into field Line.quantity of type int64"},
      {R"({"opened_at":"yesterday"})", "invalid domain operation: parsing time \"yesterday\" as RFC 3339 for field Order.opened_at"},
      {R"([1])", "invalid domain operation: json: cannot unmarshal array into Order"},
      {R"({"id":)", "invalid domain operation: invalid JSON"},
  };
  for (const auto& c : cases) {
    auto got = Unmarshal<Order>(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      // These checks run for every row with an empty want, so a new row that decodes must also
      // hold exactly one line and no table_id.
      EXPECT_EQ(got->lines.size(), 1u);
      EXPECT_FALSE(got->table_id.has_value());
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_TRUE(got.error().Is(ErrInvalidOperation));
      // Only the start is compared, since the parser's own detail follows "invalid JSON" in the
      // last row.
      EXPECT_TRUE(got.error().Text().starts_with(c.want)) << got.error().Text();
    }
  }
}

TEST(WireTest, RawPayloadSurvivesARoundTrip) {
  auto got = Unmarshal<Order>(R"({"id":"o1","payload":{"x":"<y>","n":[1,2]}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload.text, R"({"x":"\u003cy\u003e","n":[1,2]})");
  // Writing it a second time gives the same bytes, so a payload settles after one pass and is not
  // escaped twice.
  EXPECT_EQ(Marshal(got->ToJSON()).find(got->payload.text) != std::string::npos, true);
}

TEST(WireTest, CheckDepthCountsBracketsOfTheFirstValueOutsideStrings) {
  // One bracket over the limit, and never closed: CheckDepth only counts, so it can pass text that
  // is not valid JSON. The objects row reaches the same 257 levels as one outer brace plus 256
  // inner ones.
  const std::string deep(kMaxJSONDepth + 1, '[');
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the limit", std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']'), true},
      {"one level beyond", deep, false},
      {"objects count too", "{\"a\":" + std::string(kMaxJSONDepth, '{'), false},
      {"brackets inside a string", "{\"a\":\"" + deep + "\"}", true},
      {"an escaped quote keeps the string open", "[\"\\\"" + deep + "\"]", true},
      {"text after the first value", "[1] " + deep, true},
      {"text after a scalar", "17 " + deep, true},
      {"text after a string", "\"x\"" + deep, true},
  };
  for (const auto& c : cases) {
    auto st = CheckDepth(c.text);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    if (!st) {
      EXPECT_TRUE(st.error().Is(ErrInvalidOperation)) << c.name;
    }
  }
  // This text also lacks its closing brackets, yet the depth error is the one reported, so depth
  // must be judged before the syntax error at the end is met.
  auto parsed = Parse("[" + deep + "]");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().Text(), "invalid domain operation: JSON nested deeper than 256 levels");
  auto checked = CheckJSON("[" + deep + "]");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Text(), parsed.error().Text());
  // A whole document at the bound is taken and one level more is not, an
  // empty innermost pair included.
  for (const std::string inner : {"", "1", "{}"}) {
    const auto nested = [&](int levels) { return std::string(levels, '[') + inner + std::string(levels, ']'); };
    // The pair {} is a level of its own, so only 255 brackets fit around it: 255 + 1 = 256. A
    // scalar adds none, and with an empty inner text the innermost [] is already counted among the
    // levels.
    const int at_bound = inner == "{}" ? kMaxJSONDepth - 1 : kMaxJSONDepth;
    EXPECT_TRUE(CheckJSON(nested(at_bound))) << inner;
    auto beyond = CheckJSON(nested(at_bound + 1));
    ASSERT_FALSE(beyond) << inner;
    EXPECT_EQ(beyond.error().Text(), parsed.error().Text());
  }
}

TEST(WireTest, ParseKeepsMemberOrderKindsAndTheLastOfARepeatedKey) {
  struct Case {
    const char* text;
    const char* written;  // Marshal of the parsed value; nullptr: refused
  };
  // A repeated key keeps its first place but takes the last value, so k stays ahead of j and reads
  // 3. The two long integers are the largest uint64 and the smallest int64; they must come back
  // digit for digit, which a double could not do.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,{"z":"x","y":-2}],"c":{}})", R"({"b":1,"a":[true,null,{"z":"x","y":-2}],"c":{}})"},
      {R"({"k":1,"j":2,"k":3})", R"({"k":3,"j":2})"},
      {R"([18446744073709551615,-9223372036854775808,1.5,"\u00e9"])",
       "[18446744073709551615,-9223372036854775808,1.5,\"\u00e9\"]"},
      {R"([[],[[]],{"a":{"b":{}}}])", R"([[],[[]],{"a":{"b":{}}}])"},
      {"  7 ", "7"},
      {R"({"a":1,})", nullptr},
      {R"({"a":1} x)", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    // The check builds nothing and answers as the parse does.
    auto checked = CheckJSON(c.text);
    EXPECT_EQ(checked.has_value(), parsed.has_value()) << c.text;
    if (!checked && !parsed) EXPECT_EQ(checked.error().Text(), parsed.error().Text()) << c.text;
    if (!c.written) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_TRUE(parsed.error().Is(ErrInvalidOperation)) << c.text;
      EXPECT_NE(parsed.error().Text().find("invalid JSON: "), std::string::npos) << parsed.error().Text();
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Text();
    // dump() is the library's writer and lacks the HTML-safe escapes; these rows hold no character
    // that needs them.
    EXPECT_EQ(parsed->dump(), c.written) << c.text;
  }
  // A large document comes out whole: every row of every array, in order.
  std::string big = "{";
  for (int k = 0; k < 40; ++k) {
    big += (k ? ",\"" : "\"") + std::to_string(k) + "\":[";
    for (int i = 0; i < 500; ++i) big += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
    big += "]";
  }
  auto whole = Parse(big + "}");
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 40u);
  EXPECT_EQ(whole->begin().key(), "0");
  // The non-const operator[] adds a null for a key that is absent, so a lost array would show up
  // here as size 0, not as an exception.
  EXPECT_EQ((*whole)["39"].size(), 500u);
  EXPECT_EQ((*whole)["39"][499]["id"], 499);
}

// The quick check never takes a text the library's parser refuses, and takes
// every text the parser does unless it carries a surrogate escape or a NUL
// byte (left to the parser): edge cases, then every one-byte change of an
// envelope-like text (its long string puts each change at every offset of a
// word the scan takes eight bytes at a time).
TEST(WireTest, TheQuickCheckAnswersAsTheParserDoes) {
  // The row built with length 3 keeps its NUL byte after the brackets. The row of 200 nines and
  // e99 is just under 1e299, which a double holds, and it matches none of the exemptions below, so
  // the quick check has to take it.
  std::vector<std::string> texts = {
      "", " ", "0", "-0", "01", "1.", ".5", "1e", "1e+", "-", "+1", "1.5e-07", "[1,]", "[,1]", "[1 2]",
      R"({"a"})", R"({"a":1,})", "{1:2}", R"({"a":1 "b":2})", "[] []", std::string("[]\0", 3), "tru", "nul",
      "falsey", R"("\u12")", R"("\u00e9\/\b\f\n\r\t")", R"("\x")", R"("\uD834\uDD1E")", R"("\uDD1E")",
      "\"\x7f\"", "\"\x1f\"", "\"\xc0\x80\"", "\"\xc2\x80\"", "\"\xe0\x9f\xbf\"", "\"\xed\xa0\x80\"",
      "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xc3\"",
      "{\"a\":[{\"b\":[]}],\"c\":{}}\r\n", "1e400", "-1E+400", "1e-400", "1e308", "9.9e99", "[1e0400]",
      std::string(400, '9'), std::string(200, '9') + "e99", "0." + std::string(400, '0') + "1"};
  const std::string base =
      R"({"event_id":"e-1","n":[0,-1.5e+3,2E-2,true,false,null],"s":"a\"b\\c\/\n\u00e9 Café ✓ 𝄞","o":{"k":{}},"a":[[]],"l":"a run of plain text longer than two words"})";
  const std::string bytes = "\"\\{}[],:0-+.eEu x\t\x01\xc3\xa9\x80\xff\xed\xf4";
  // Runs one past the last byte so that insertion at the end is covered too; deletion and
  // replacement are guarded because no byte stands there. At that last step the cut text is the
  // whole base, unchanged.
  for (size_t i = 0; i <= base.size(); ++i) {
    texts.push_back(base.substr(0, i));
    if (i < base.size()) texts.push_back(base.substr(0, i) + base.substr(i + 1));
    for (char b : bytes) {
      texts.push_back(base.substr(0, i) + b + base.substr(i));
      if (i < base.size()) texts.push_back(base.substr(0, i) + b + base.substr(i + 1));
    }
  }
  for (const auto& text : texts) {
    const bool parsed = Json::accept(text);
    const bool quick = QuickAccept(text);
    // The two directions are not equal: taking what the parser refuses is always a failure, while
    // refusing what it takes is allowed for the listed exemptions.
    if (quick) {
      EXPECT_TRUE(parsed) << "taken, but the parser refuses: " << text;
    } else if (parsed) {
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The library also ends a text at a NUL byte; a number that may
      // leave a double's range is the parser's to judge.
      const bool left = lower.find("\\ud") != std::string::npos || text.find('\0') != std::string::npos ||
                        std::regex_search(lower, std::regex(R"(e[+-]?[0-9]{3}|[0-9]{201})"));
      EXPECT_TRUE(left) << "refused, but the parser takes: " << text;
    }
    // Either way the full check answers as the parse.
    EXPECT_EQ(CheckJSON(text).has_value(), Parse(text).has_value()) << text;
  }
}

TEST(WireTest, APeersAnswerIsReadUpToItsFirstValueWithUnknownKeysDropped) {
  // The second object and the bare word after it would make Parse fail; here reading ends with the
  // first closing brace.
  auto first = ParseFirstValue(R"({"id":"o1","extra":{"x":1}} {"id":"o2"} trailing)");
  ASSERT_TRUE(first) << first.error().Text();
  auto order = DecodeKnownKeys<Order>(std::move(*first));
  ASSERT_TRUE(order) << order.error().Text();
  EXPECT_EQ(order->id, "o1");

  // In the records it holds too; outside the call the reading is strict again.
  const Json nested = Json::parse(R"({"id":"o3","lines":[{"name":"Tea","quantity":2,"size":"large"}],"v":2})");
  // Unknown keys sit at both levels, v in the order and size in its line, so this passes only if
  // the leniency reaches the nested FromJSON call.
  auto newer = DecodeKnownKeys<Order>(nested);
  ASSERT_TRUE(newer) << newer.error().Text();
  ASSERT_EQ(newer->lines.size(), 1u);
  EXPECT_EQ(newer->lines[0].quantity, 2);
  // The same value is refused straight afterwards, which shows that the thread's lenient state
  // ended with the call above.
  EXPECT_FALSE(Order::FromJSON(nested));
  EXPECT_FALSE(Order::FromJSON(Json::parse(R"({"lines":[{"size":"large"}]})")));

  // Inside a declared key the record's own rules hold.
  auto mistyped = DecodeKnownKeys<Order>(Json::parse(R"({"id":7,"extra":1})"));
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().Is(ErrInvalidOperation));

  // Nothing at all, blanks only, an object cut after its colon and brackets left open: without one
  // complete value there is an error, not an empty result.
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "  ", "{\"id\":", "[[[["}) {
    auto parsed = ParseFirstValue(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().Is(ErrInvalidOperation)) << bad;
  }
  EXPECT_FALSE(ParseFirstValue(std::string(kMaxJSONDepth + 1, '[')));
}

}  // namespace
}  // namespace tarvos::pos::domain::wire
