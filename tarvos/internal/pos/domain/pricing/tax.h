// Tax profiles and their rules: pricing inputs that arrive as master data.
// Plain values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::pricing {

using TimePoint = ::platform::clock::TimePoint;

struct TaxProfile {
  std::string id;
  std::string name;
  bool tax_exempt = false;
  bool active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<TaxProfile> FromJSON(const wire::Json& json);
};

struct TaxRule {
  std::string id;
  std::string tax_profile_id;
  std::string name;
  // A TaxRuleKind.
  std::string kind;
  // A TaxMode.
  std::string mode;
  // Positive for a "percentage" rule.
  int64_t rate_basis_points = 0;
  // Positive for a "fixed" rule.
  int64_t amount_minor = 0;
  // Computed on a base that includes the taxes of the rules before it.
  bool compound = false;
  // A TaxCalculationMoment.
  std::string calculation_moment;
  // Rules of a profile apply in ascending priority, then id.
  int priority = 0;
  bool active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<TaxRule> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::pricing
