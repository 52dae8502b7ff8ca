/*
 * Parses JSON text under a depth limit and turns parser exceptions into failed results.
 */
#include "velmira/update/bounded_json.h"

#include <fmt/format.h>

namespace velmira::update {

platform::Result<nlohmann::json> ParseBoundedJson(std::string_view text, std::string_view what) {
  using Json = nlohmann::json;
  bool too_deep = false;
  Json::parser_callback_t bound = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxJsonDepth) too_deep = true;
    return !too_deep;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), bound);
  } catch (const Json::exception& e) {
    return platform::Fail(fmt::format("{}: {}", what, e.what()));
  }
  // A callback that returns false only discards values and the parse still ends normally, so the
  // flag must be tested before doc is used.
  if (too_deep) return platform::Fail(fmt::format("{}: nested deeper than {} levels", what, kMaxJsonDepth));
  return doc;
}

}  // namespace velmira::update
