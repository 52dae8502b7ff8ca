// Small helpers the record normalisers and validators share: Unicode
// trimming and case mapping, time defaults, JSON validity, the error shape.
// Private to this directory. Pure.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/clock.h"

namespace tarvos::pos::app::mastersync::detail {

void Trim(std::string& text);
// Trim, then Unicode upper or lower case (one-to-one per code point).
void TrimUpper(std::string& text);
void TrimLower(std::string& text);
// Trim; a blank text takes the trimmed fallback (the package's restaurant).
void TrimOr(std::string& text, std::string_view fallback);
// An absent or zero time takes the apply time.
void DefaultTime(::platform::clock::TimePoint& t, ::platform::clock::TimePoint applied_at);
// One complete JSON text of any kind; empty text is not.
bool IsValidJSON(std::string_view text);
bool AllNonEmpty(std::initializer_list<std::string_view> texts);
bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed);
// "<invalid domain operation>: <detail>".
std::unexpected<::platform::Error> Invalid(std::string_view detail);

}  // namespace tarvos::pos::app::mastersync::detail
