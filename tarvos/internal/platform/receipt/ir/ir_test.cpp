/*
 * Tests the block types as plain values: names parse back to the same enumerator, copies are deep,
 * equality looks through nested groups, and every kind has its name. Nothing is rendered here.
 */
#include "tarvos/internal/platform/receipt/ir/ir.h"

#include <gtest/gtest.h>

namespace tarvos::platform::receipt::ir {
namespace {

TEST(IrNames, RoundTripAndRejectOtherSpellings) {
  for (Alignment a : {Alignment::kLeft, Alignment::kRight, Alignment::kCenter}) {
    EXPECT_EQ(ParseAlignment(Name(a)), a);
  }
  for (Font f : {Font::kNormal, Font::kDouble, Font::kSmaller}) {
    EXPECT_EQ(ParseFont(Name(f)), f);
  }
  // Parsing is exact, so capitals, outer blanks, other spellings and the empty string are all
  // refused rather than mapped to a default.
  for (std::string_view bad : {"", "Left", " left", "centre", "justify"}) {
    EXPECT_FALSE(ParseAlignment(bad).has_value()) << bad;
  }
  for (std::string_view bad : {"", "Double", "bold", "normal "}) {
    EXPECT_FALSE(ParseFont(bad).has_value()) << bad;
  }
}

TEST(IrBlock, GroupsOwnTheirBlocksAndCompareByValue) {
  IfBlock group{"is_copy", {Block{Text("COPY", Alignment::kCenter)}, Block{RuleBlock{}}}};
  // Nests a group within a group, so copying and comparing must recurse through two block lists.
  EachBlock lines{"lines", {Block{group}, Block{SpaceBlock{2}}}};
  Block original{lines};

  Block copy = original;
  EXPECT_EQ(copy, original);
  // A reference into the copy, so the next line changes only the copy's nested text; if the lists
  // were shared, the original would change as well.
  auto& inner = std::get<IfBlock>(std::get<EachBlock>(copy).blocks[0]);
  std::get<TextBlock>(inner.blocks[0]).lines[0].columns[0].text = "changed";
  EXPECT_NE(copy, original);
  EXPECT_EQ(std::get<TextBlock>(std::get<IfBlock>(std::get<EachBlock>(original).blocks[0]).blocks[0])
                .lines[0]
                .columns[0]
                .text,
            "COPY");
}

TEST(IrBlock, KindNameNamesEveryKind) {
  // The order matches the expected names below, and index 3 is the CutBlock read again at the end.
  // Its partial flag is set to true because the default is false.
  Blocks all{TextBlock{},  RuleBlock{},    SpaceBlock{}, CutBlock{true}, DrawerBlock{},
             QRBlock{},    BarcodeBlock{}, ImageBlock{}, IfBlock{},      EachBlock{}};
  std::vector<std::string_view> names;
  for (const Block& b : all) names.push_back(KindName(b));
  EXPECT_EQ(names, (std::vector<std::string_view>{"TextBlock", "RuleBlock", "SpaceBlock", "CutBlock",
                                                  "DrawerBlock", "QRBlock", "BarcodeBlock",
                                                  "ImageBlock", "IfBlock", "EachBlock"}));
  // Shows that the standard variant helpers accept a Block directly, although it is a type derived
  // from the variant.
  EXPECT_TRUE(std::holds_alternative<CutBlock>(all[3]));
  EXPECT_TRUE(std::get_if<CutBlock>(&all[3])->partial);
}

TEST(IrText, BuildsOneColumnLineWithTheBlockStyle) {
  TextBlock t = Text("Total", Alignment::kRight, Font::kDouble, true);
  ASSERT_EQ(t.lines.size(), 1u);
  ASSERT_EQ(t.lines[0].columns.size(), 1u);
  // Width 0 means automatic, and the column has to repeat the block's alignment.
  EXPECT_EQ(t.lines[0].columns[0], (Column{"Total", 0, Alignment::kRight}));
  EXPECT_EQ(t.alignment, Alignment::kRight);
  EXPECT_EQ(t.font, Font::kDouble);
  EXPECT_TRUE(t.bold);
}

}  // namespace
}  // namespace tarvos::platform::receipt::ir
