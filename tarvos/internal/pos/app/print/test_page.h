// The built-in test page an operator prints to check a printer's set-up:
// Russian for code page "cp866" (any case, blanks around), English otherwise.
// Pure.
#pragma once

#include <string_view>

#include "tarvos/internal/platform/receipt/ir/ir.h"

namespace tarvos::pos::app::print {

// Eleven blocks: title, rule, seven sample lines, two empty lines and a cut
// that follows the printer's paper cut type.
::tarvos::platform::receipt::ir::Blocks TestPrintBlocks(std::string_view codepage);

}  // namespace tarvos::pos::app::print
