// The value form of key=value log lines, for every program's text logger: a
// value that is empty or holds a blank, '=', '"', a control character,
// invalid UTF-8 or a non-printable rune is written double-quoted with
// backslash escapes. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::logging {

// Decodes the rune at s[i]; returns its length, 0 for an invalid byte.
size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune);
// Unicode white space.
bool IsSpace(uint32_t rune);
// Where the run from i of bytes that need no escape ends: at a control
// byte, '"', '\\' or a byte from high up.
size_t PlainRunEnd(std::string_view text, size_t i, unsigned char high);
// Printable, approximated without Unicode tables: controls, separators,
// format characters, private use and noncharacters are not.
bool IsPrint(uint32_t rune);

// Whether a text value needs quotes in a key=value line.
bool NeedsQuoting(std::string_view text);
// Double-quoted with backslash escapes (\n, \x01, \u00a0, \xff for bad bytes).
std::string Quote(std::string_view text);
// Quote, onto the end of out.
void AppendQuoted(std::string& out, std::string_view text);
// The text as it stands in a line: quoted when it needs it.
std::string QuoteIfNeeded(std::string_view text);

}  // namespace platform::logging
