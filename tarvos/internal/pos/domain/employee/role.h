// Staff roles, loaded from the master-data stream of staff. The operator gate
// and PIN login read a role's permissions and its active flag. Pure values.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::employee {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct Role {
  std::string id;
  std::string name;
  std::string permissions_json;  // a JSON object text naming the role's permissions
  bool active = false;           // an inactive role fails the operator gate and PIN login
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<Role> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::employee
