// The nesting bound of JSON from outside. Copying, comparing and printing a
// value recurse once per level, so no value nested deeper than
// kMaxJSONDepth is ever built from client input: decoders run CheckDepth on
// the raw text first. Pure; thread-safe.
#pragma once

#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::domain::wire {

inline constexpr int kMaxJSONDepth = 256;

// ErrInvalidOperation when the first JSON value of text opens more than
// max_depth arrays and objects inside each other. A linear scan of the bytes
// (brackets inside strings do not count) that stops where that value ends;
// it checks nothing else, the parser does.
::platform::Status CheckDepth(std::string_view text, int max_depth = kMaxJSONDepth);

}  // namespace tarvos::pos::domain::wire
