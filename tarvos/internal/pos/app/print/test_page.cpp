/*
 * Builds the test page as a fixed list of receipt blocks, choosing between two sets of constant
 * texts by the code page name. Both languages share one layout, so a line added to Page needs a
 * text in each constant and a block in the list.
 */
#include "tarvos/internal/pos/app/print/test_page.h"

#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::app::print {

namespace ir = ::tarvos::platform::receipt::ir;
using ir::Alignment;
using ir::Font;

namespace {

// The views point at string literals, which live as long as the program.
struct Page {
  std::string_view title, readable, normal, large, small, upper, lower, digits;
};

// CP866 splits its lower-case letters after п, so the line ending in р samples both ranges; Ё, ё
// and № lie outside the alphabetical runs.
constexpr Page kRussian{"ТЕСТ ПЕЧАТИ CP866",
                        "Если текст читается, то настроено корректно.",
                        "Размер: обычный",
                        "Размер: крупный",
                        "Размер: мелкий",
                        "Символы: АБВГДЕЁЖЗИЙКЛМНОП",
                        "Символы: абвгдеёжзийклмнопр",
                        "0123456789 № +-*/= () []"};
// Holds ASCII characters only, so it can serve as the fallback for other code pages that keep
// ASCII unchanged.
constexpr Page kEnglish{"PRINT TEST CP437",
                        "If this text is readable, setup is correct.",
                        "Size: normal",
                        "Size: large",
                        "Size: small",
                        "Symbols: ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                        "Symbols: abcdefghijklmnopqrstuvwxyz",
                        "0123456789 !? +-*/= () [] {} #$"};

}  // namespace

ir::Blocks TestPrintBlocks(std::string_view codepage) {
  const Page& p = ::tarvos::pos::domain::receipt::LowerTrim(codepage) == ::tarvos::pos::domain::receipt::kCodepageCP866
                      ? kRussian
                      : kEnglish;
  // The alignment is the block's, for the printer to apply: the one column
  // itself pads after its text, so a centred line is not shifted twice.
  auto text = [](std::string_view line, Alignment align = Alignment::kLeft, Font font = Font::kNormal,
                 bool bold = false) {
    // Copies the line into a string of its own, then sets the requested alignment on the finished
    // block.
    ir::TextBlock block = ir::Text(std::string(line), Alignment::kLeft, font, bold);
    block.alignment = align;
    return block;
  };
  return {
      text(p.title, Alignment::kCenter, Font::kDouble, true),
      ir::RuleBlock{},
      text(p.readable),
      text(p.normal),
      text(p.large, Alignment::kCenter, Font::kDouble, true),
      text(p.small, Alignment::kLeft, Font::kSmaller),
      text(p.upper),
      text(p.lower),
      text(p.digits),
      ir::SpaceBlock{.lines = 2},
      // Unset: the renderer cuts as the printer's paper cut type says.
      ir::CutBlock{.partial = false},
  };
}

}  // namespace tarvos::pos::app::print
