// The discounts and surcharges applied to one order; the calculator applies
// them in ascending application index. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::pricing {

using TimePoint = ::platform::clock::TimePoint;

struct OrderDiscount {
  std::string id;
  std::string order_id;
  // The target line of a "line" discount.
  std::optional<std::string> order_line_id;
  std::optional<std::string> pricing_policy_id;
  // A DiscountScope.
  std::string scope;
  // Positive and unique among the order's discounts and surcharges.
  int application_index = 0;
  // An AmountKind.
  std::string amount_kind;
  int64_t amount_minor = 0;
  int64_t value_basis_points = 0;
  std::optional<std::string> reason;
  TimePoint created_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<OrderDiscount> FromJSON(const wire::Json& json);
};

struct OrderSurcharge {
  std::string id;
  std::string order_id;
  std::optional<std::string> pricing_policy_id;
  // A SurchargeKind.
  std::string kind;
  int application_index = 0;
  // An AmountKind.
  std::string amount_kind;
  int64_t amount_minor = 0;
  int64_t value_basis_points = 0;
  std::optional<std::string> reason;
  TimePoint created_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<OrderSurcharge> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::pricing
