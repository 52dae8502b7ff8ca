// A check that a text is one JSON document, for stored JSON that goes on as
// it is (the sync exchange splices each envelope into its body): one pass
// over the bytes with a stack of the open brackets, building no value, many
// times faster than the library's own check. Pure; thread-safe.
#pragma once

#include <string_view>

#include "tarvos/internal/pos/domain/wire/depth.h"

namespace tarvos::pos::domain::wire {

// True only for a text the strict parser takes: one value (RFC 8259) with
// white space around it, strings in well-formed UTF-8. It may also say false
// for a valid text it leaves to the parser (a \u escape of a surrogate, a
// NUL byte, at which the parser ends the text); the
// caller asks the parser then. False as well for a text that nests more
// than max_depth brackets, which CheckDepth refuses.
bool QuickAccept(std::string_view text, int max_depth = kMaxJSONDepth);

}  // namespace tarvos::pos::domain::wire
