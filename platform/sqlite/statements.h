// Cutting a script into its statements, for callers that run each on its own
// (a schema step whose failure may be expected). Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::sqlite {

// The complete statements of sql in order, each with its ";", as the engine's
// own tokenizer sees them (semicolons in strings, comments and trigger bodies
// do not cut). Text after the last complete statement that holds more than
// white space and comments is kept as a last entry, so running it reports the
// engine's error.
std::vector<std::string> SplitStatements(std::string_view sql);

}  // namespace platform::sqlite
