/*
 * Runs Render on small templates with JSON data and checks the finished blocks or the exact error
 * text. Json builds the data, MustRender renders it and Texts reduces the blocks to strings, so
 * most expectations are plain lists of lines. The cases cover scope lookup, groups, placeholders,
 * money, error types, directives and the size limits.
 */
#include "tarvos/internal/platform/receipt/engine/engine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tarvos/internal/platform/receipt/parser/parser.h"

namespace tarvos::platform::receipt::engine {
namespace {

using ir::Alignment;

// The texts of every column of every text block, one string per block with
// columns joined by "|".
std::vector<std::string> Texts(const ir::Blocks& blocks) {
  // Reads the first line of a text block and skips blocks of other kinds. An empty leading column
  // leaves no "|", since the separator depends on the text gathered so far.
  std::vector<std::string> out;
  for (const ir::Block& b : blocks) {
    auto* t = std::get_if<ir::TextBlock>(&b);
    if (t == nullptr) continue;
    std::string line;
    for (const ir::Column& c : t->lines.at(0).columns) line += (line.empty() ? "" : "|") + c.text;
    out.push_back(line);
  }
  return out;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. The streamed message is
// evaluated on failure alone, so error() is not called on a success.
std::vector<std::string> MustRender(std::string_view tmpl, const Value& data) {
  auto blocks = Render(tmpl, data);
  EXPECT_TRUE(blocks.has_value()) << tmpl << ": " << blocks.error().Text();
  return blocks ? Texts(*blocks) : std::vector<std::string>{};
}

Value Json(std::string_view text) { return FromJSON(nlohmann::json::parse(text)).value(); }

// Inside the loop total_minor is the line's 250, while currency_code comes from the document.
// After the loop total_minor is 1500 again and prints as "15,00 RUB". Cake's null total prints as
// nothing, which leaves two blanks, and makes the money pipe fail rather than fall back to 1500.
TEST(RenderScopes, LoopsSeeTheirElementThenTheDocument) {
  Value data = Json(R"({"total_minor": 1500, "currency_code": "rub", "tags": ["hot", "new"],
      "lines": [{"name": "Tea", "total_minor": 250}, {"name": "Cake", "total_minor": null}]})");
  EXPECT_EQ(MustRender("{each:lines}\n{{.name}} {{.total_minor}} {{.currency_code}}\n{/each}\n"
                       "{{.total_minor|money}}\n{each:tags}{{.value}}{/each}",
                       data),
            (std::vector<std::string>{"Tea 250 rub", "Cake  rub", "15,00 RUB", "hot", "new"}));
  // A key found in an inner scope hides the outer one, even when its value is null.
  EXPECT_FALSE(Render("{each:lines}{{.total_minor|money}}{/each}", data).has_value());
}

TEST(RenderScopes, GroupsTestTruthAndNeverReachTheOutput) {
  Value data = Json(R"({"yes": true, "no": false, "zero": 0, "blank": "  ", "text": "x", "empty": [],
      "one": [1], "obj": {}, "null": null, "f": 0.5})");
  std::string tmpl;
  // A key whose value is true prints its own name, so the expected list is the list of true keys.
  // "missing" is absent from the data, and ".yes" is looked up with its dot and not found.
  for (std::string_view key : {"yes", "no", "zero", "blank", "text", "empty", "one", "obj", "null", "missing", "f", ".yes"}) {
    // Doubled braces are fmt's escape for one brace: the first key gives "{if:yes}yes{/if}".
    tmpl += fmt::format("{{if:{}}}{}{{/if}}\n", key, key);
  }
  auto blocks = Render(tmpl, data);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().Text();
  EXPECT_EQ(Texts(*blocks), (std::vector<std::string>{"yes", "text", "one", "f"}));
  for (const ir::Block& b : *blocks) {
    EXPECT_FALSE(std::holds_alternative<ir::IfBlock>(b) || std::holds_alternative<ir::EachBlock>(b));
  }
  // Iterating over something that is not a list prints nothing.
  EXPECT_TRUE(MustRender("{each:text}{{.value}}{/each}\n{each:missing}x{/each}", data).empty());
}

TEST(RenderPlaceholders, PatternAndValues) {
  // "u" is 2^64 - 1, which needs the unsigned alternative. "big" and "whole" are floats that must
  // print without an exponent or a trailing ".0".
  Value data = Json(R"({"a": "A", "n": -42, "u": 18446744073709551615, "f": 0.1, "big": 1e21, "whole": 3.0,
      "t": true, "nil": null, "amount": 123456, "list": [1, "x"], "obj": {"k": 1}})");
  // Text that does not fit the placeholder pattern comes back unchanged instead of failing. In
  // "{{{.a}}}" the match starts at the second brace, so the outer pair survives as "{A}".
  struct Case {
    std::string_view tmpl, want;
  } cases[] = {
      {"{{.a}}{{ .a }}{{  .a\f}}", "AAA"},
      {"{{.amount|money}} {{  .amount  |  money  }}", "1 234,56 1 234,56"},
      {"{{a}} {{.a.b}} {{.a-b}} {{.}} {{ . a}}", "{{a}} {{.a.b}} {{.a-b}} {{.}} {{ . a}}"},
      {"{{.n}} {{.u}} {{.t}} [{{.nil}}] [{{.missing}}]", "-42 18446744073709551615 true [] []"},
      {"{{.f}} {{.big}} {{.whole}}", "0.1 1000000000000000000000 3"},
      {"{{.list}} {{.obj}}", "[1 x] map[k:1]"},
      {"{{{.a}}}", "{A}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustRender(c.tmpl, data), (std::vector<std::string>{std::string(c.want)})) << c.tmpl;
  }
  // A tab that a value brings in stays inside its column.
  EXPECT_EQ(MustRender("{{.v}}\tx", Json(R"({"v": "a\tb"})")), (std::vector<std::string>{"a\tb|x"}));
}

// The digits setting is clamped, so 7 prints four decimals ("12,3456") and -1 prints none. A null
// or text setting means two. A symbol is trimmed before use, and a blank one gives way to the
// code.
TEST(RenderMoney, DigitsSuffixAndFailures) {
  struct Case {
    std::string_view data, want;
  } cases[] = {
      {R"({"m": 123456, "currency_code": "rub"})", "1 234,56 RUB"},
      {R"({"m": 123456, "currency_code": "eur"})", "1 234,56 eur"},
      {R"({"m": 123456, "currency_code": "EUR", "currency_symbol": " € "})", "1 234,56 €"},
      {R"({"m": 123456, "currency_code": "EUR", "currency_symbol": "   "})", "1 234,56 EUR"},
      {R"({"m": 123456, "currency_code": 978})", "1 234,56"},
      {R"({"m": 123456, "currency_minor_unit_digits": 7})", "12,3456"},
      {R"({"m": 123456, "currency_minor_unit_digits": -1})", "123 456"},
      {R"({"m": 123456, "currency_minor_unit_digits": null})", "1 234,56"},
      {R"({"m": 123456, "currency_minor_unit_digits": "3"})", "1 234,56"},
      {R"({"m": 1500.0})", "15,00"},
      {R"({"m": -9223372036854775808})", "-92 233 720 368 547 758,08"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustRender("{{.m|money}}", Json(c.data)), (std::vector<std::string>{std::string(c.want)})) << c.data;
  }

  // The money pipe takes whole numbers within int64: text, a fraction, a boolean, 2^64 - 1, 1e300
  // and a missing key are refused. Pipe names are case-sensitive and are checked before the
  // amount, so "Money" is reported as a pipe error although m is 1. QR and barcode contents are
  // bound by the same code as text.
  struct Failure {
    std::string_view tmpl, data, message;
  } failures[] = {
      {"{{.m|money}}", R"({"m": "1500"})", "money pipe expects integer minor units for \"m\""},
      {"{{.m|money}}", R"({"m": 1500.5})", "money pipe expects integer minor units for \"m\""},
      {"{{.m|money}}", R"({"m": 18446744073709551615})", "money pipe expects integer minor units for \"m\""},
      {"{{.m|money}}", R"({"m": 1e300})", "money pipe expects integer minor units for \"m\""},
      {"{{.missing|money}}", "{}", "money pipe expects integer minor units for \"missing\""},
      {"ok {{.m|Money}}", R"({"m": 1})", "unsupported template pipe \"Money\""},
      {"{qr:{{.m|upper}}}", R"({"m": 1})", "unsupported template pipe \"upper\""},
      {"{barcode:ean13:{{.m|money}}}", R"({"m": true})", "money pipe expects integer minor units for \"m\""},
  };
  for (const Failure& f : failures) {
    auto blocks = Render(f.tmpl, Json(f.data));
    ASSERT_FALSE(blocks.has_value()) << f.tmpl;
    EXPECT_EQ(blocks.error().Text(), f.message);
    EXPECT_EQ(blocks.error().As<parser::TemplateError>(), nullptr) << "binding errors carry no line";
  }
}

// The parser's error passes through with its type intact, so a caller can still read the line
// number from it. The bad font tag stands on the second line.
TEST(RenderErrors, ParseErrorsComeBackUnchanged) {
  auto blocks = Render("fine\n{f:huge}x", Value{});
  ASSERT_FALSE(blocks.has_value());
  EXPECT_EQ(blocks.error().Text(), "line 2: invalid font \"huge\"");
  ASSERT_NE(blocks.error().As<parser::TemplateError>(), nullptr);
  EXPECT_EQ(blocks.error().As<parser::TemplateError>()->line, 2);
}

// Blocks without placeholders pass through as parsed, in template order. The QR model 2 and the
// barcode's true flag are not written in the template; they come from the parser.
TEST(RenderBlocks, DirectivesAreBoundAndKept) {
  Value data = Json(R"({"qr": "https://t.example/abc", "n": "A-17"})");
  auto blocks = Render("{qr:size=6:{{.qr}}}\n{barcode:code39:{{.n}}}\n---\n{s:2}\n{drawer}\n{cut:partial}", data);
  ASSERT_TRUE(blocks.has_value()) << blocks.error().Text();
  EXPECT_EQ(*blocks, (ir::Blocks{ir::QRBlock{"https://t.example/abc", 6, 2}, ir::BarcodeBlock{"code39", "A-17", true},
                                 ir::RuleBlock{}, ir::SpaceBlock{2}, ir::DrawerBlock{}, ir::CutBlock{true}}));
  // A scalar root is reachable as "value".
  EXPECT_EQ(MustRender("{{.value}}", Value{"plain"}), (std::vector<std::string>{"plain"}));
}

// The repeated template line is 32 bytes long, newline included, so the loop condition fills the
// template as far as it can while staying below kMaxTemplateBytes.
TEST(RenderBounds, HostileTemplatesFailOrFinishQuickly) {
  // The largest accepted template renders.
  std::string big;
  while (big.size() + 32 < parser::kMaxTemplateBytes) big += "{{.a}} {{.a|money}} **x** {w:3}\n";
  auto rendered = Render(big, Json(R"({"a": 1})"));
  ASSERT_TRUE(rendered.has_value()) << rendered.error().Text();

  // A 1 MB template is refused before it is parsed.
  EXPECT_FALSE(Render(std::string(1 << 20, 'x'), Value{}).has_value());

  // Loops inside loops multiply; the output stays bounded.
  Value wide = Json(R"({"l": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]})");
  // Eight loops over 20 elements would run the innermost body 20^8 = 25,600,000,000 times. With
  // one or two bytes per value the block limit is hit long before the byte limit.
  std::string nested;
  for (int i = 0; i < 8; ++i) nested += "{each:l}";
  nested += "{{.value}}";
  for (int i = 0; i < 8; ++i) nested += "{/each}";
  auto exploded = Render(nested, wide);
  ASSERT_FALSE(exploded.has_value());
  EXPECT_EQ(exploded.error().Text(), "rendered receipt exceeds 100000 blocks");

  // A long value repeated by placeholders.
  Value fat = Value{Scope{{"s", Value{std::string(1 << 20, 'x')}}}};
  // The first line takes 3 MiB. The next placeholder reaches exactly 4 MiB, which is still
  // allowed, and the one after it exceeds the limit while its string is being built.
  auto bloated = Render("{{.s}}{{.s}}{{.s}}\n{{.s}}{{.s}}", fat);
  ASSERT_FALSE(bloated.has_value());
  EXPECT_EQ(bloated.error().Text(), "rendered receipt exceeds 4194304 bytes");

  // Data nested beyond the bound is refused.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_FALSE(FromJSON(nlohmann::json::parse(deep)).has_value());
}

}  // namespace
}  // namespace tarvos::platform::receipt::engine
