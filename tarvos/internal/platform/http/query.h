// Readers of query values for route handlers: paging, booleans and comma
// lists, with the same leniency everywhere. Pure, except ReadLimitOffset,
// which answers a bad value itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"

namespace tarvos::platform::http {

// Blank (after trimming) gives 0. Otherwise the text as it is, blanks
// included, must be a decimal integer with an optional sign and not negative;
// else ErrInvalidOperation "<name> must be a non-negative integer". Values
// above the int range are clamped (the services clamp further).
::platform::Result<int> OptionalNonNegativeInt(std::string_view text, std::string_view name);

// A decimal integer with an optional sign, taken as it is (no trimming).
// Anything that does not parse gives 0; a number beyond the 64-bit range
// gives the nearest bound. Never an error: the services bound it further.
int64_t LenientInt64(std::string_view text);

struct LimitOffset {
  int limit = 0;
  int offset = 0;
};
// "limit", then "offset"; the first bad value is answered with Error (400)
// and nullopt comes back. No upper bound here.
std::optional<LimitOffset> ReadLimitOffset(const Request& request, ResponseWriter& w);

// The trimmed value: 1 t T TRUE true True / 0 f F FALSE false False; anything
// else (blank included) gives fallback.
bool QueryBoolDefault(const Request& request, std::string_view name, bool fallback);

// Comma-separated decimal integers; pieces trimmed, unparsable ones dropped.
std::vector<int64_t> QueryInts(std::string_view text);
// Comma-separated texts; pieces trimmed, empty ones dropped.
std::vector<std::string> QueryStrings(std::string_view text);

}  // namespace tarvos::platform::http
