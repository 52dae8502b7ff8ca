// Text for the printer: the replacement table shared by both code pages, the
// encoders for "cp437" and "cp866", and the printable form of a text line that
// never fails. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::platform::receipt::escpos {

// A character the code page cannot hold, tested by identity through wrapping.
inline constexpr ::platform::Sentinel ErrUnsupportedRune{"escpos: unsupported rune for codepage"};

enum class Codepage { kCP437, kCP866 };

// "cp866" (trimmed, any case) stays; anything else prints as "cp437".
Codepage NormalizeCodepage(std::string_view codepage);

// What a typographic character prints as in both code pages ("EUR" for the
// euro sign, a blank for a no-break space), or nothing when it has no entry.
std::optional<std::string_view> Replacement(char32_t rune);

// Printable ASCII plus LF, TAB and CR. No character of code page 437 above 7F.
::platform::Result<std::string> EncodeCP437(std::string_view text);
// Printable ASCII plus LF, TAB, CR, the Russian alphabet and the numero sign.
::platform::Result<std::string> EncodeCP866(std::string_view text);
::platform::Result<std::string> Encode(std::string_view text, Codepage codepage);

// The text with every replacement made and every character the code page
// cannot print turned into one "?", so it always encodes and keeps its columns.
std::string PrintableText(std::string_view text, Codepage codepage);

}  // namespace tarvos::platform::receipt::escpos
