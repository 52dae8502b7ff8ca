// Cutting texts to a byte budget without splitting a character. Pure.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::text {

// The longest prefix of at most max_bytes bytes that does not end inside a
// character, so a cut text stays valid UTF-8 when the whole one was.
std::string_view CutUTF8(std::string_view text, size_t max_bytes);

}  // namespace platform::text
