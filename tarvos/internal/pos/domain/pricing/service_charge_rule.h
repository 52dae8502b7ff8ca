// Service-charge rules: pricing inputs that arrive as master data. Plain
// values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::pricing {

using TimePoint = ::platform::clock::TimePoint;

struct ServiceChargeRule {
  std::string id;
  std::string restaurant_id;
  std::string name;
  // A SurchargeKind.
  std::string kind;
  // An AmountKind.
  std::string amount_kind;
  int64_t amount_minor = 0;
  int64_t value_basis_points = 0;
  bool active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<ServiceChargeRule> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::pricing
