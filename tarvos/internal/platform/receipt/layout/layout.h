// Lays out one printed line in a fixed number of characters: column widths,
// cutting and padding. Characters are Unicode code points (a malformed byte
// counts as one). Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/receipt/ir/ir.h"

namespace tarvos::platform::receipt::layout {

// 48 characters when cpl is below 1, else cpl.
int64_t NormalizeCPL(int64_t cpl);
// The characters per line in font: double-size characters take two places.
int64_t TextCPL(int64_t cpl, ir::Font font);

// One width per column. Fixed widths stand; a right-aligned fixed column whose
// text is too long grows into the spare room (scanning from the last column);
// the automatic columns share the rest, the odd places going to the left.
std::vector<int64_t> ColumnWidths(const std::vector<ir::Column>& columns, int64_t width);
// The columns cut and padded to their widths and joined without a separator.
std::string RenderColumns(const std::vector<ir::Column>& columns, int64_t width);

// The first width characters (when width is above 0 and the text longer).
std::string Fit(std::string_view text, int64_t width);
// Like Fit, but a right-aligned text keeps its last characters.
std::string FitAligned(std::string_view text, int64_t width, ir::Alignment alignment);
// Pads the text with blanks to width; a text at least as long stays as it is.
std::string Align(std::string_view text, int64_t width, ir::Alignment alignment);

}  // namespace tarvos::platform::receipt::layout
