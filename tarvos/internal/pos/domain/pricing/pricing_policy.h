// Pricing policies: the discounts and surcharges an operator may apply to an
// order (master data). Plain values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::pricing {

using TimePoint = ::platform::clock::TimePoint;

struct PricingPolicy {
  std::string id;
  std::string restaurant_id;
  // A PricingPolicyKind.
  std::string kind;
  std::string name;
  // A DiscountScope; always "order" for a surcharge policy.
  std::string scope;
  // An AmountKind.
  std::string amount_kind;
  int64_t amount_minor = 0;
  int64_t value_basis_points = 0;
  // Positive: the policy's place in the order adjustments apply in.
  int application_index = 0;
  // A permission id the applying operator must hold; empty for none.
  std::string requires_permission;
  // A manual-override policy, which the operator flow of this node refuses.
  bool manual = false;
  bool active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<PricingPolicy> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::pricing
