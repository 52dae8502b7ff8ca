// Reading the answers of outside peers that may add to what they send: the
// first JSON value of a body, and the keys a record declares. Pure;
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::wire {

// Parses the first JSON value of text and reads nothing after it; no value,
// or a broken one, wraps ErrInvalidOperation. Nesting is bounded first.
Result<Json> ParseFirstValue(std::string_view text);

// Decodes strictly the keys T declares and drops the others, for answers of
// a peer that may add keys: a declared key of the wrong kind still fails.
// A key is declared when an object holding it alone as null decodes.
template <class T>
Result<T> DecodeKnownKeys(Json j) {
  if (j.is_object()) {
    std::vector<std::string> unknown;
    for (const auto& [key, value] : j.items()) {
      Json probe = Json::object();
      probe[key] = nullptr;
      if (!T::FromJSON(probe)) unknown.push_back(key);
    }
    for (const auto& key : unknown) j.erase(key);
  }
  return T::FromJSON(j);
}

}  // namespace tarvos::pos::domain::wire
