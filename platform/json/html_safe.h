// The HTML-safe form of JSON text both programs write: "<", ">", "&", U+2028
// and U+2029 as \u escapes, so a document can be embedded in a page or compared
// byte for byte. Pure.
#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// Rewrites text that a JSON writer produced; those characters can only occur
// inside its strings, so escaping them anywhere is safe.
std::string HTMLSafe(std::string_view dumped);
// The same, appended to out.
void AppendHTMLSafe(std::string& out, std::string_view dumped);

}  // namespace platform::json
