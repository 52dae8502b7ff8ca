// The identifier source services take new ids from. Services receive a
// Generator at construction so tests can substitute a predictable one;
// implementations must be safe to call from any thread.
#pragma once

#include <string>

namespace platform::idgen {

class Generator {
 public:
  virtual ~Generator() = default;
  virtual std::string NewID() const = 0;
};

}  // namespace platform::idgen
