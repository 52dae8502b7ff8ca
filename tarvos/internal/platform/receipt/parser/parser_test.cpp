/*
 * Runs whole templates through Parse and compares the resulting blocks or the exact error with
 * what is expected. Failures are checked for both message and line number, since callers can read
 * either. The later tests cover line breaks, groups, directives, columns and the size limit.
 * MustParse and TextOf unwrap results for the success cases; they record a failure and return an
 * empty value, so the calling test goes on.
 */
#include "tarvos/internal/platform/receipt/parser/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvos::platform::receipt::parser {
namespace {

using ir::Alignment;
using ir::Font;

// The error is read only when the expectation fails, because gtest evaluates the streamed message
// just in that case.
ir::Blocks MustParse(std::string_view text) {
  auto blocks = Parse(text);
  EXPECT_TRUE(blocks.has_value()) << text << ": " << blocks.error().Text();
  return blocks.value_or(ir::Blocks{});
}

// A block of another kind is reported by its kind name and gives an empty TextBlock.
ir::TextBlock TextOf(const ir::Block& block) {
  auto* text = std::get_if<ir::TextBlock>(&block);
  EXPECT_NE(text, nullptr) << ir::KindName(block);
  return text ? *text : ir::TextBlock{};
}

TEST(ParseErrors, MessagesCarryTheLineNumber) {
  struct Case {
    std::string_view text;
    std::string_view message;
    int line;
  } cases[] = {
      {"ok\n{if:paid", "line 2: unterminated if directive", 2},
      {"{each:lines", "line 1: unterminated each directive", 1},
      {"{if:  }x", "line 1: empty if directive", 1},
      {"{each:}", "line 1: empty each directive", 1},
      {"{if:a}\n{each:b}\n{/if}", "line 3: unexpected closing if, expected each", 3},
      {"{if:a}{each:b}x{/if}{/each}", "line 1: unexpected closing if, expected each", 1},
      {"a\n{/each}", "line 2: unexpected closing each", 2},
      {"{/if}", "line 1: unexpected closing if", 1},
      {"{a:center", "line 1: unterminated directive", 1},
      {"{qr:size=2:x", "line 1: unterminated directive", 1},
      {"{qr:{{.payload}", "line 1: unterminated template expression", 1},
      {"{a:left, middle}x", "line 1: invalid alignment \" middle\"", 1},
      {"{a}x", "line 1: invalid alignment \"\"", 1},
      {"{w:auto, 0}x", "line 1: invalid width \"0\"", 1},
      {"{w:ten}x", "line 1: invalid width \"ten\"", 1},
      {"{w:99999999999999999999}x", "line 1: invalid width \"99999999999999999999\"", 1},
      {"{w:5000}x", "line 1: invalid width \"5000\"", 1},
      {"{w}x", "line 1: invalid width \"\"", 1},
      {"{f: huge}x", "line 1: invalid font \" huge\"", 1},
      {"{f}x", "line 1: invalid font \"\"", 1},
      {"{s:0}", "line 1: invalid space count \"0\"", 1},
      {"{s:x}", "line 1: invalid space count \"x\"", 1},
      {"{s:}", "line 1: invalid space count \"\"", 1},
      {"{s:-3}", "line 1: invalid space count \"-3\"", 1},
      {"{s:100000}", "line 1: invalid space count \"100000\"", 1},
      {"{qr:size=4}", "line 1: invalid qr size directive", 1},
      {"{qr:size=9:x}", "line 1: invalid qr size \"9\"", 1},
      {"{qr:size= x:y}", "line 1: invalid qr size \" x\"", 1},
      {"{qr:  }", "line 1: empty qr payload", 1},
      {"{qr:size=3: }", "line 1: empty qr payload", 1},
      {"{barcode:ean13}", "line 1: invalid barcode directive", 1},
      {"{barcode: PDF417 :1}", "line 1: unsupported barcode type \"pdf417\"", 1},
      {"{barcode:ean8: }", "line 1: empty barcode data", 1},
      {"{image: }", "line 1: empty image payload", 1},
      {"{logo}", "line 1: unknown directive", 1},
      {"{qr:x} more", "line 1: unknown directive", 1},
      {"{a:center}{if:x}y", "line 1: unknown directive", 1},
      {"a**b", "line 1: unbalanced bold marker", 1},
      {"**a** b**", "line 1: unbalanced bold marker", 1},
      {"{if:is_copy}\ncopy", "unclosed if \"is_copy\"", 0},
      {"{each:lines}\n{if:has \"q\"}\nx", "unclosed if \"has \\\"q\\\"\"", 0},
      {"{if:a}\n{each:b}\nx", "unclosed each \"b\"", 0},
  };
  for (const Case& c : cases) {
    auto blocks = Parse(c.text);
    // Fatal, because the next line reads the error; the rows after a failing one are then not run.
    ASSERT_FALSE(blocks.has_value()) << c.text;
    EXPECT_EQ(blocks.error().Text(), c.message) << c.text;
    // The detail must survive the wrapping that adds the line prefix, so it is looked up on the
    // final error.
    const auto* detail = blocks.error().As<TemplateError>();
    ASSERT_NE(detail, nullptr) << c.text;
    EXPECT_EQ(detail->line, c.line) << c.text;
  }
}

TEST(ParseLines, BreaksAndEmptyLines) {
  // Empty text is one empty line, and a lone newline merely ends that same line, so both give a
  // single SpaceBlock.
  EXPECT_EQ(MustParse(""), (ir::Blocks{ir::SpaceBlock{1}}));
  EXPECT_EQ(MustParse("\n"), (ir::Blocks{ir::SpaceBlock{1}}));
  EXPECT_EQ(MustParse("a\n"), MustParse("a"));
  // One of the two newlines is dropped as the end of the text; the other separates "a" from an
  // empty second line.
  EXPECT_EQ(MustParse("a\n\n"), (ir::Blocks{ir::Text("a"), ir::SpaceBlock{1}}));
  EXPECT_EQ(MustParse("a\r\n---\r\n{cut}\r\n"), MustParse("a\n---\n{cut}\n"));
  // A lone CR is not a line break: it stays inside the text.
  EXPECT_EQ(MustParse("a\rb"), (ir::Blocks{ir::Text("a\rb")}));
}

TEST(ParseGroups, WrappersOpenAndCloseGroups) {
  // The lines holding just a wrapper leave no block behind, so the group has two blocks and "end"
  // follows it at the top level.
  ir::Blocks spanning = MustParse("{if:paid}\nPaid\n---\n{/if}\nend");
  EXPECT_EQ(spanning, (ir::Blocks{ir::IfBlock{"paid", {ir::Text("Paid"), ir::RuleBlock{}}}, ir::Text("end")}));

  // Blanks around the line and around the expression are trimmed. The style prefix is read after
  // the wrapper is gone, so it applies to the text inside the group.
  ir::Blocks one_line = MustParse("  {if: is_copy }{a:center}{{.copy_marker}}{/if}  ");
  EXPECT_EQ(one_line,
            (ir::Blocks{ir::IfBlock{"is_copy", {ir::Text("{{.copy_marker}}", Alignment::kCenter)}}}));

  // Both closings stand on one line and are applied left to right, the inner each before the outer
  // if.
  ir::Blocks nested = MustParse("{if:a}{each:lines}\n{{.name}}\n{/each}{/if}");
  EXPECT_EQ(nested, (ir::Blocks{ir::IfBlock{"a", {ir::EachBlock{"lines", {ir::Text("{{.name}}")}}}}}));

  // Wrappers alone give no block; a closing in the middle of a line is text.
  EXPECT_EQ(MustParse("{each:x}\n{/each}"), (ir::Blocks{ir::EachBlock{"x", {}}}));
  // Closings are looked for at the end of the line alone, so this one stays in the text and
  // doesn't fail as unexpected.
  EXPECT_EQ(MustParse("a {/if} b"), (ir::Blocks{ir::Text("a {/if} b")}));
  // The expression is a plain key, kept as written.
  EXPECT_EQ(MustParse("{if:.x}{/if}"), (ir::Blocks{ir::IfBlock{".x", {}}}));
}

TEST(ParseGroups, DepthIsBounded) {
  std::string ok, deep;
  for (size_t i = 0; i < kMaxGroupDepth; ++i) ok += "{if:a}";
  for (size_t i = 0; i < kMaxGroupDepth; ++i) ok += "{/if}";
  EXPECT_TRUE(Parse(ok).has_value());
  for (size_t i = 0; i < 40; ++i) deep += "{each:a}\n";
  auto refused = Parse(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "line 33: groups nested deeper than 32");
}

TEST(ParseBlocks, DirectivesAndStyles) {
  struct Case {
    std::string_view line;
    ir::Block want;
  } cases[] = {
      {"  ---  ", ir::RuleBlock{}},
      {"--- a", ir::Text("--- a")},
      {"{cut}", ir::CutBlock{false}},
      {"{cut:partial}", ir::CutBlock{true}},
      {"{drawer}", ir::DrawerBlock{}},
      {"{b}{s:3}", ir::SpaceBlock{3}},
      {"{s: 2 }", ir::SpaceBlock{2}},
      {"{a:center}", ir::SpaceBlock{1}},
      {"{qr:size=6:{{.qr_payload}}}", ir::QRBlock{"{{.qr_payload}}", 6, 2}},
      {"{qr: size=4:abc}", ir::QRBlock{" size=4:abc", 0, 2}},
      {"{qr:size= 3 : pay}", ir::QRBlock{" pay", 3, 2}},
      {"{barcode: EAN13 : 123 }", ir::BarcodeBlock{"ean13", "123", true}},
      {"{barcode:code39:{{.ticket_number}}:x}", ir::BarcodeBlock{"code39", "{{.ticket_number}}:x", true}},
      {"{image:QUJD}", ir::ImageBlock{"ABC", 0, 0}},
      {"{image:QQ==}", ir::ImageBlock{"A", 0, 0}},
      {"{image:not base64!}", ir::ImageBlock{"not base64!", 0, 0}},
      {"{image:8x2://8=}", ir::ImageBlock{"\xff\xff", 8, 2}},
      {"{{.x}} {b}", ir::Text("{{.x}} {b}")},
      {"{a:center}{f:double}**{{.restaurant_name}}**",
       ir::Text("{{.restaurant_name}}", Alignment::kCenter, Font::kDouble, true)},
      {"{b:whatever}Total", ir::Text("Total", Alignment::kLeft, Font::kNormal, true)},
      {"{f:smaller}{f:normal}x", ir::Text("x")},
  };
  for (const Case& c : cases) {
    ir::Blocks got = MustParse(c.line);
    // Fatal, since got[0] is read next; a line must give exactly one block.
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0], c.want) << c.line << " gave " << ir::KindName(got[0]);
  }
}

TEST(ParseText, ColumnsTakeWidthsAndAlignments) {
  // Widths and alignments pair with columns by position, and only the tab separates columns: the
  // '|' inside the expression stays in the text.
  ir::TextBlock price = TextOf(MustParse("{w:auto,12}{a:left,right}{{.name}}\t{{.total_minor|money}}")[0]);
  ASSERT_EQ(price.lines.size(), 1u);
  EXPECT_EQ(price.lines[0].columns, (std::vector<ir::Column>{{"{{.name}}", 0, Alignment::kLeft},
                                                             {"{{.total_minor|money}}", 12, Alignment::kRight}}));
  // The block's own alignment is the first in the list, although the second column is
  // right-aligned.
  EXPECT_EQ(price.alignment, Alignment::kLeft);

  // One alignment covers three columns, because the last one given is repeated.
  ir::TextBlock right = TextOf(MustParse("{a:right}a\tb\tc")[0]);
  for (const ir::Column& c : right.lines[0].columns) EXPECT_EQ(c.align, Alignment::kRight);
  EXPECT_EQ(right.alignment, Alignment::kRight);

  // Widths aren't repeated: the second column has none and becomes automatic.
  ir::TextBlock narrow = TextOf(MustParse("{w:10}a\tb")[0]);
  EXPECT_EQ(narrow.lines[0].columns[0].width, 10);
  EXPECT_EQ(narrow.lines[0].columns[1].width, 0);

  // A later prefix of the same letter replaces the earlier list.
  ir::TextBlock replaced = TextOf(MustParse("{a:center,right}{a:right}a\tb")[0]);
  // Under the first list this column would have been centred, so the check tells replacing from
  // appending.
  EXPECT_EQ(replaced.lines[0].columns[0].align, Alignment::kRight);

  // Four markers across two columns balance. They vanish from both texts and set the bold flag of
  // the whole block.
  ir::TextBlock bold = TextOf(MustParse("**Total**\t**42**")[0]);
  EXPECT_TRUE(bold.bold);
  EXPECT_EQ(bold.lines[0].columns, (std::vector<ir::Column>{{"Total", 0, Alignment::kLeft}, {"42", 0, Alignment::kLeft}}));
}

TEST(ParseLimits, OversizeTemplateIsRefusedWhole) {
  std::string big(kMaxTemplateBytes + 1, 'x');
  auto refused = Parse(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "template of 262145 bytes exceeds the limit of 262144");
  ASSERT_NE(refused.error().As<TemplateError>(), nullptr);
  EXPECT_EQ(refused.error().As<TemplateError>()->line, 0);
}

}  // namespace
}  // namespace tarvos::platform::receipt::parser
