#include "tarvos/internal/pos/domain/wire/peer.h"

#include <fmt/format.h>

#include <sstream>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/depth.h"

namespace tarvos::pos::domain::wire {

Result<Json> ParseFirstValue(std::string_view text) {
  if (auto shallow = CheckDepth(text); !shallow) return std::unexpected(shallow.error());
  try {
    Json value;
    // The stream form of the parser stops after the first value.
    std::istringstream in{std::string(text)};
    in >> value;
    return value;
  } catch (const Json::exception& e) {
    return std::unexpected(Errorf(ErrInvalidOperation, fmt::format("invalid JSON: {}", e.what())));
  }
}

}  // namespace tarvos::pos::domain::wire
