/*
 * Checks that splicing stored JSON into an answer gives the same value as parsing it, and that
 * placeholders neither leak nor get mixed up with other text. Row stands in for a record with
 * RawJSON fields, and Spliced() builds and marshals rows under one SplicedAnswer. A row turned
 * into JSON with no such answer alive is parsed instead, which gives the tests their expected
 * values.
 */
#include "tarvos/internal/pos/domain/wire/splice.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarvos::pos::domain::wire {
namespace {

struct Row {
  std::string note;
  RawJSON snapshot;
  std::vector<RawJSON> parts;
  Json ToJSON() const {
    Json j = Json::object();
    Put(j, "note", note);
    PutOmitEmpty(j, "snapshot", snapshot);
    Put(j, "parts", parts);
    return j;
  }
};

std::string Spliced(const std::vector<Row>& rows) {
  SplicedAnswer answer;
  // The rows are turned into JSON while answer is alive, so their placeholders carry its nonce.
  return answer.Marshal(ToJSONValue(rows));
}

TEST(SplicedAnswerTest, WritesTheSameValueAsParsingEverySnapshot) {
  const std::vector<Row> rows = {
      {.note = "a <b> & c", .snapshot = {R"({"total":1250,"lines":[{"name":"Espresso","qty":2}],"x":null})"}},
      {.note = "", .snapshot = {" [1, 2.5, \"\\u2028\", {\"k\": true}] "}, .parts = {{"3"}, {"\"s<\""}}},
      {.note = "unparsable and empty", .snapshot = {"{\"total\":"}, .parts = {{"nul"}, {""}, {"{}"}}},
      {.note = "invalid UTF-8", .snapshot = {"\"\xff\""}},
      {.note = "deeper than the bound", .snapshot = {std::string(300, '[') + std::string(300, ']')}},
      {.note = "no snapshot"},
  };
  // No SplicedAnswer is alive here, so each snapshot is parsed.
  const Json parsed_everywhere = ToJSONValue(rows);
  const std::string text = Spliced(rows);
  // Values are compared, not texts, since a spliced text keeps its stored white space, as in the
  // second row.
  EXPECT_EQ(Parse(text).value(), parsed_everywhere) << text;
  // These three become null for different reasons: a document cut short, invalid UTF-8 inside a
  // string, and 300 levels against a bound of 256.
  EXPECT_EQ(parsed_everywhere[2]["snapshot"], nullptr);
  EXPECT_EQ(parsed_everywhere[3]["snapshot"], nullptr);
  EXPECT_EQ(parsed_everywhere[4]["snapshot"], nullptr);
  // The answer keeps the HTML-safe escapes, spliced texts included.
  EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos) << text;
}

TEST(SplicedAnswerTest, AClientStringShapedLikeAPlaceholderStaysItself) {
  // A placeholder is "<32 hex>.<index>"; a client cannot know this answer's
  // nonce, so every shape short of it is only text.
  const std::vector<std::string> notes = {
      "0123456789abcdef0123456789abcdef.0",
      "\"0123456789abcdef0123456789abcdef.1\"",
      "00000000000000000000000000000000.18446744073709551616",
  };
  std::vector<Row> rows;
  // Each row also brings a real snapshot, so the answer has a nonce and Marshal really searches
  // the notes.
  for (const auto& note : notes) rows.push_back({.note = note, .snapshot = {"{\"n\":1}"}});
  const Json value = Parse(Spliced(rows)).value();
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(value[i]["note"], notes[i]);
    EXPECT_EQ(value[i]["snapshot"], Json::parse("{\"n\":1}"));
  }
}

TEST(SplicedAnswerTest, OnlyValuesBuiltUnderItHoldPlaceholders) {
  const Row row{.note = "n", .snapshot = {"{\"a\":[1]}"}};
  const std::regex placeholder("[0-9a-f]{32}\\.[0-9]+");
  std::string first_placeholder;
  {
    SplicedAnswer outer;
    {
      SplicedAnswer inner;
      // Under an answer the member is a string, though the stored text is an object.
      first_placeholder = ToJSONValue(row)["snapshot"].get<std::string>();
      EXPECT_TRUE(std::regex_match(first_placeholder, placeholder)) << first_placeholder;
      EXPECT_EQ(SplicedAnswer::Active(), &inner);
    }
    EXPECT_EQ(SplicedAnswer::Active(), &outer);
    // Each answer draws its own nonce.
    const std::string second = ToJSONValue(row)["snapshot"].get<std::string>();
    // The first 32 characters are the nonce; the index after it may well be the same in both.
    EXPECT_NE(second.substr(0, 32), first_placeholder.substr(0, 32));
    // A placeholder of another answer is text here.
    Json foreign = Json::object();
    foreign["note"] = first_placeholder;
    // The outer answer has recorded a text by now, so its search does run, and still leaves the
    // foreign placeholder as it is.
    EXPECT_EQ(Parse(outer.Marshal(foreign)).value(), foreign);
  }
  EXPECT_EQ(SplicedAnswer::Active(), nullptr);
  // With no answer in force the same row is parsed again, so the effect ends with the scope.
  EXPECT_EQ(ToJSONValue(row)["snapshot"], Json::parse("{\"a\":[1]}"));
}

}  // namespace
}  // namespace tarvos::pos::domain::wire
