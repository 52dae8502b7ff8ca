// One string's JSON text as Marshal writes it, for writers that put a
// document together from stored values without building it. Pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvos::pos::domain::wire {

// Appends the text Marshal writes for the string value text, quotes
// included: the same escapes, the HTML-safe forms and the replacement of
// invalid UTF-8.
void AppendMarshaledString(std::string& out, std::string_view text);

}  // namespace tarvos::pos::domain::wire
