// Employees, loaded from the master-data stream of staff. A master-data
// package carries each employee's PIN hash to the node, but no JSON this node
// writes ever shows one: reading accepts "pin_hash", writing leaves it out.
// Pure values; thread-safe as values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::employee {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct Employee {
  std::string id;
  std::string restaurant_id;
  std::string role_id;
  std::string name;
  std::string pin_hash;  // compared against by PIN login and manager overrides; never written
  bool active = false;   // only active employees log in or approve
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  // Unlike other records this reading is lenient: it also takes "pin_hash",
  // ignores keys the record does not declare, and zeroes fields whose key is
  // missing. A malformed object or a wrongly typed value still fails.
  static ::platform::Result<Employee> FromJSON(const wire::Json& j);
  // Replaces every field from one JSON object's text; on failure the record
  // is left as it was.
  ::platform::Status UnmarshalJSON(std::string_view text);
};

}  // namespace tarvos::pos::domain::employee
