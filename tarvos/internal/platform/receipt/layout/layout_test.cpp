/*
 * Checks the layout functions against tables of inputs and exact expected results. The tests go
 * from the line width to the column widths, then to the rendered columns that depend on both, and
 * last to the cutting and padding of single texts. The table loops use non-fatal expectations, so
 * a wrong row is reported with its label and the rows after it still run.
 */
#include "tarvos/internal/platform/receipt/layout/layout.h"

#include <gtest/gtest.h>

namespace tarvos::platform::receipt::layout {
namespace {

using ir::Alignment;
using ir::Column;
using ir::Font;

// A cpl below 1 becomes 48 before the halving, so 0 in double size gives 24. Halving rounds down
// (33 gives 16) but stops at 1, so the line keeps at least one place.
TEST(LineWidthTest, NormalisesAndHalvesForDoubleSize) {
  struct Case {
    int64_t cpl;
    Font font;
    int64_t want;
  } cases[] = {
      {0, Font::kNormal, 48}, {-3, Font::kNormal, 48}, {32, Font::kNormal, 32}, {0, Font::kDouble, 24},
      {48, Font::kDouble, 24}, {33, Font::kDouble, 16}, {1, Font::kDouble, 1}, {42, Font::kSmaller, 42},
  };
  for (const auto& c : cases) EXPECT_EQ(TextCPL(c.cpl, c.font), c.want) << c.cpl << " " << ir::Name(c.font);
}

// In the first row the fixed columns take 10 + 11 of 48, and the 27 left split into 14 and 13. In
// the bounded row 8 - 5 leaves 3 places; one stays with the automatic column, so the fixed one
// grows by 2 to 7. Two INT64_MAX widths would overflow a plain int64_t sum, and the automatic
// column must still get 1.
TEST(ColumnWidthsTest, Table) {
  const std::string eight = "12345678";
  struct Case {
    std::string name;
    std::vector<Column> columns;
    int64_t width;
    std::vector<int64_t> want;
  } cases[] = {
      {"two automatic share the rest, the odd one left",
       {{"a", 10, Alignment::kLeft}, {"b", 0, Alignment::kLeft}, {"c", 11, Alignment::kRight}, {"d", 0, Alignment::kLeft}},
       48,
       {10, 14, 11, 13}},
      {"right-aligned fixed column grows to its text",
       {{"item", 0, Alignment::kLeft}, {eight, 5, Alignment::kRight}},
       48,
       {40, 8}},
      {"growth is bounded by the spare room", {{"x", 0, Alignment::kLeft}, {eight, 5, Alignment::kRight}}, 8, {1, 7}},
      {"a left-aligned fixed column never grows", {{"x", 0, Alignment::kLeft}, {eight, 5, Alignment::kLeft}}, 48, {43, 5}},
      {"without automatic columns fixed widths stand", {{eight, 5, Alignment::kRight}, {"x", 60, Alignment::kLeft}}, 48, {5, 60}},
      {"fixed wider than the line still leaves one place per automatic column",
       {{"x", 0, Alignment::kLeft}, {"y", 50, Alignment::kLeft}, {"z", 0, Alignment::kLeft}},
       48,
       {1, 50, 1}},
      {"width 0 means 48", {{"x", 0, Alignment::kLeft}}, 0, {48}},
      {"absurd fixed widths do not wrap around",
       {{"x", 0, Alignment::kLeft}, {"y", INT64_MAX, Alignment::kLeft}, {"z", INT64_MAX, Alignment::kLeft}},
       48,
       {1, INT64_MAX, INT64_MAX}},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnWidths(c.columns, c.width), c.want) << c.name;
}

// The money line leaves the automatic column 32 - 10 = 22 places. Centring 3 characters in 10
// leaves 7 blanks, 3 before and 4 after. The Cyrillic word fills 4 places although UTF-8 needs 8
// bytes for it.
TEST(RenderColumnsTest, CutsAndPadsEachColumn) {
  struct Case {
    std::string name;
    std::vector<Column> columns;
    int64_t width;
    std::string want;
  } cases[] = {
      {"no columns", {}, 32, ""},
      {"money line", {{"2 x Cappuccino", 0, Alignment::kLeft}, {"7,80 EUR", 10, Alignment::kRight}}, 32,
       "2 x Cappuccino        " "  7,80 EUR"},
      {"right fixed column keeps its last characters without automatic ones",
       {{"12345678", 5, Alignment::kRight}}, 48, "45678"},
      {"left column is cut at the front", {{"Flat white with oat", 0, Alignment::kLeft}, {"x", 4, Alignment::kLeft}}, 10,
       "Flat wx   "},
      {"centred pads the odd blank after", {{"abc", 10, Alignment::kCenter}}, 48, "   abc    "},
      {"characters, not bytes", {{"Борщ", 6, Alignment::kLeft}, {"€", 0, Alignment::kRight}}, 8, "Борщ   €"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderColumns(c.columns, c.width), c.want) << c.name;
}

// Width 0 turns cutting off. Centred text loses its tail, as left-aligned text does.
TEST(FitAndAlignTest, Table) {
  EXPECT_EQ(Fit("Cappuccino", 3), "Cap");
  EXPECT_EQ(Fit("Cappuccino", 0), "Cappuccino");
  EXPECT_EQ(Fit("Жёлтый", 2), "Жё");
  EXPECT_EQ(FitAligned("Cappuccino", 4, Alignment::kRight), "cino");
  EXPECT_EQ(FitAligned("Cappuccino", 4, Alignment::kCenter), "Capp");
  EXPECT_EQ(FitAligned("ab", 4, Alignment::kRight), "ab");
  EXPECT_EQ(Align("ab", 5, Alignment::kRight), "   ab");
  EXPECT_EQ(Align("ab", 5, Alignment::kLeft), "ab   ");
  EXPECT_EQ(Align("abcdef", 5, Alignment::kCenter), "abcdef");
  EXPECT_EQ(Align("\xff", 3, Alignment::kRight), "  \xff");  // a malformed byte is one character
}

}  // namespace
}  // namespace tarvos::platform::receipt::layout
