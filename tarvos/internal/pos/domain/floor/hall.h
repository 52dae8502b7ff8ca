// Halls, the rooms of a restaurant that group its tables.
// Master data from the cloud; the node only reads them. Plain values;
// thread-safe as values.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::floor {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct Hall {
  std::string id;
  std::string restaurant_id;
  // Halls are listed in name order.
  std::string name;
  bool active = false;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<Hall> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::floor
