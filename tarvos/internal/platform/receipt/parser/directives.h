// One template line's body (style prefixes and a directive or text) into one
// block. Internal to the parser; pure.
#pragma once

#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/receipt/ir/ir.h"

namespace tarvos::platform::receipt::parser {

::platform::Result<ir::Block> ParseBlock(std::string_view body);

}  // namespace tarvos::platform::receipt::parser
