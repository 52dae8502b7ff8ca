// The receipt template language: one template text in, the blocks it describes
// out, placeholders left in the text for the engine to bind. Pure: no I/O, no
// shared mutable state, safe to call from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/receipt/ir/ir.h"

namespace tarvos::platform::receipt::parser {

// A template longer than this is refused before any block is built.
inline constexpr size_t kMaxTemplateBytes = 256 * 1024;
// Conditional and repeating groups open at once; real templates use two or three.
inline constexpr size_t kMaxGroupDepth = 32;

// Marks every parse failure so callers can tell a broken template from other
// errors; line is the template line, 0 for a failure of the whole text.
struct TemplateError : ::platform::ErrorDetail {
  explicit TemplateError(int line) : line(line) {}
  int line;
};

// The template's top-level blocks, or the first error ("line 3: invalid font
// \"huge\"") and no blocks.
::platform::Result<ir::Blocks> Parse(std::string_view text);

}  // namespace tarvos::platform::receipt::parser
