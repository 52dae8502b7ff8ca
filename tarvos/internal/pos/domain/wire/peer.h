// Reading the answers of outside peers that may add to what they send: the
// first JSON value of a body, and the keys a record declares. Pure;
// thread-safe.
#pragma once

#include <string_view>

#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::wire {

// Parses the first JSON value of text and reads nothing after it; no value,
// or a broken one, wraps ErrInvalidOperation. Nesting is bounded first.
Result<Json> ParseFirstValue(std::string_view text);

// Decodes strictly the keys T declares and drops the others, at every level,
// for answers of a peer that may add keys: a declared key of the wrong kind
// still fails.
template <class T>
Result<T> DecodeKnownKeys(const Json& j) {
  UnknownKeysDropped dropped;
  return T::FromJSON(j);
}

}  // namespace tarvos::pos::domain::wire
