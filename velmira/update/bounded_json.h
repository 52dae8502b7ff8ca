// JSON from the release feed, decoded with a nesting bound: nothing is built
// once the bound is passed. Pure; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/errors/error.h"

namespace velmira::update {

// The release document and the manifest are two or three levels deep.
inline constexpr int kMaxJsonDepth = 32;

// Fails with "<what>: <parser's reason>" or "<what>: nested deeper than 32 levels".
platform::Result<nlohmann::json> ParseBoundedJson(std::string_view text, std::string_view what);

}  // namespace velmira::update
