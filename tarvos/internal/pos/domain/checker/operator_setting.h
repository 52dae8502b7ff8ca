// The entrance section a checker employee works at: one per restaurant and
// employee, replaced on every selection. Pure values.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::checker {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct OperatorSetting {
  std::string restaurant_id;
  std::string employee_id;  // the checker
  std::string section_id;   // an active section of mode "entrance"
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<OperatorSetting> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::checker
