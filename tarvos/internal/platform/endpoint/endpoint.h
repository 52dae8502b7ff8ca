// Normalises configured HTTP base URLs (the cloud URL and its derivatives):
// scheme added when missing and lower-cased, fragment and trailing slashes
// dropped. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::platform::endpoint {

// The empty text (and no error) for a blank input; otherwise an http or https
// URL with a host, or "parse http endpoint: ...", "unsupported http endpoint
// scheme \"ftp\"" or "http endpoint host is required".
::platform::Result<std::string> NormalizeHTTPBase(std::string_view raw);

// The normalised form, or when that fails the input trimmed and without
// trailing slashes.
std::string NormalizeHTTPBaseOrRaw(std::string_view raw);

}  // namespace tarvos::platform::endpoint
