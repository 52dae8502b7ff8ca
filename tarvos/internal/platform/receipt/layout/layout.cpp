/*
 * Lays out the columns of one text line as a string padded with blanks, measuring in characters
 * and not bytes. RenderColumns gets a width per column from ColumnWidths, cuts each text with
 * FitAligned, pads it with Align and joins the pieces.
 */
#include "tarvos/internal/platform/receipt/layout/layout.h"

#include <algorithm>
#include <limits>

#include "platform/text/text.h"

namespace tarvos::platform::receipt::layout {
namespace {

using ::platform::text::DecodeRune;
using ::platform::text::RuneCount;

int64_t Count(std::string_view text) { return static_cast<int64_t>(RuneCount(text)); }

// Widths come from templates; a sum of absurd ones saturates instead of wrapping.
int64_t AddClamped(int64_t a, int64_t b) {
  // Compares before adding, because signed overflow is undefined and could not be detected
  // afterwards.
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

// Byte offset of the character at index n (or the text's end).
size_t OffsetOf(std::string_view text, int64_t n) {
  size_t i = 0;
  for (int64_t k = 0; k < n && i < text.size(); ++k) i += DecodeRune(text, i).size;
  return i;
}

}  // namespace

int64_t NormalizeCPL(int64_t cpl) { return cpl < 1 ? 48 : cpl; }

int64_t TextCPL(int64_t cpl, ir::Font font) {
  int64_t width = NormalizeCPL(cpl);
  // Double-size characters take two places: 48 becomes 24, while 1 stays 1 instead of dropping to
  // 0.
  if (font == ir::Font::kDouble) width = std::max<int64_t>(width / 2, 1);
  return width;
}

std::vector<int64_t> ColumnWidths(const std::vector<ir::Column>& columns, int64_t width) {
  width = NormalizeCPL(width);
  std::vector<int64_t> widths(columns.size(), 0);
  int64_t fixed = 0;
  int64_t automatic = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].width >= 1) {
      widths[i] = columns[i].width;
      fixed = AddClamped(fixed, columns[i].width);
    } else {
      ++automatic;
    }
  }
  // Without an automatic column the widths stay as given, even if they do not add up to the line.
  if (automatic == 0) return widths;

  // Keeps one place back for each automatic column before any fixed one may grow.
  int64_t spare = std::max<int64_t>(width - fixed - automatic, 0);
  // Right-aligned fixed columns too narrow for their text grow, the last one first. At width 32
  // with one automatic column, a column of 10 holding 14 characters grows to 14 and leaves 18.
  for (size_t i = columns.size(); i-- > 0 && spare > 0;) {
    const ir::Column& column = columns[i];
    if (column.width < 1 || column.align != ir::Alignment::kRight) continue;
    int64_t excess = Count(column.text) - column.width;
    if (excess <= 0) continue;
    int64_t grow = std::min(spare, excess);
    widths[i] += grow;
    spare -= grow;
    fixed += grow;
  }

  // Gives each automatic column at least one place, even when the line then exceeds its width.
  int64_t room = std::max(width - fixed, automatic);
  int64_t share = room / automatic;
  int64_t odd = room % automatic;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].width >= 1) continue;
    // The remainder goes to the leftmost automatic columns: 32 places for three give 11, 11 and
    // 10.
    widths[i] = share + (odd > 0 ? 1 : 0);
    if (odd > 0) --odd;
  }
  return widths;
}

std::string RenderColumns(const std::vector<ir::Column>& columns, int64_t width) {
  if (columns.empty()) return {};
  std::vector<int64_t> widths = ColumnWidths(columns, width);
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    out += Align(FitAligned(columns[i].text, widths[i], columns[i].align), widths[i], columns[i].align);
  }
  return out;
}

std::string Fit(std::string_view text, int64_t width) {
  // Zero or less means no limit, not an empty result.
  if (width <= 0) return std::string(text);
  return std::string(text.substr(0, OffsetOf(text, width)));
}

std::string FitAligned(std::string_view text, int64_t width, ir::Alignment alignment) {
  if (alignment != ir::Alignment::kRight) return Fit(text, width);
  int64_t length = Count(text);
  if (width <= 0 || length <= width) return std::string(text);
  // Right-aligned text loses its start and keeps its end: "12345" cut to 3 gives "345".
  return std::string(text.substr(OffsetOf(text, length - width)));
}

std::string Align(std::string_view text, int64_t width, ir::Alignment alignment) {
  int64_t padding = width - Count(text);
  // Text that is already too long comes back whole; cutting is left to FitAligned.
  if (padding <= 0) return std::string(text);
  auto blanks = [](int64_t n) { return std::string(static_cast<size_t>(n), ' '); };
  switch (alignment) {
    case ir::Alignment::kRight:
      return blanks(padding) + std::string(text);
    case ir::Alignment::kCenter:
      // An odd blank goes to the right.
      return blanks(padding / 2) + std::string(text) + blanks(padding - padding / 2);
    case ir::Alignment::kLeft:
      break;
  }
  return std::string(text) + blanks(padding);
}

}  // namespace tarvos::platform::receipt::layout
