// Renders a receipt template with one data record into printable blocks:
// groups evaluated, placeholders bound, amounts formatted by the money pipe.
// The template is parsed again on every call and nothing is cached; pure and
// safe to call from any thread at once.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/receipt/engine/contexts.h"
#include "tarvos/internal/platform/receipt/engine/money.h"
#include "tarvos/internal/platform/receipt/engine/value.h"
#include "tarvos/internal/platform/receipt/ir/ir.h"

namespace tarvos::platform::receipt::engine {

// A rendered receipt larger than these fails: a loop over a long list in a
// loop over another cannot make the printer spool run away.
inline constexpr size_t kMaxRenderedBlocks = 100'000;
inline constexpr size_t kMaxRenderedTextBytes = 4 * 1024 * 1024;

// The finished blocks (no IfBlock or EachBlock left), or the first error of
// the parse or the binding and no blocks. A scope is the root of the data; a
// record is bound under its field names and its keys; any other value is
// reachable as "value".
::platform::Result<ir::Blocks> Render(std::string_view template_text, const Value& data);
::platform::Result<ir::Blocks> Render(std::string_view template_text, const PrintContext& context);

}  // namespace tarvos::platform::receipt::engine
