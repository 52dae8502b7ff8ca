// Tables of the restaurant; an order is opened on one.
// Master data from the cloud; the node only reads them. Plain values;
// thread-safe as values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::floor {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct Table {
  std::string id;
  std::string restaurant_id;
  // Empty: the table stands in no hall.
  std::string hall_id;
  std::string section_id;
  // Copied into orders and kitchen tickets as the table name.
  std::string name;
  // Never negative.
  int seats = 0;
  // The restaurant's default table (at most one per restaurant).
  bool is_default = false;
  bool active = false;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<Table> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::floor
