// The commands of the discount and surcharge routes. Each embeds the
// operator's CommandMeta; its keys sit in the command's own JSON object.
// A command with a pricing_policy_id takes every amount from the policy; the
// amount fields are only for ad-hoc adjustments without one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::pricing {

namespace wire = ::tarvos::pos::domain::wire;

struct AddDiscountCommand {
  shared::CommandMeta meta;
  std::string order_id;  // the route puts the path's order id here
  // The target line of a line-scoped discount.
  std::string order_line_id;
  // Blank for an ad-hoc discount.
  std::string pricing_policy_id;
  // Ad-hoc only: a DiscountScope.
  std::string scope;
  // Ad-hoc only: the place in the order adjustments apply in.
  int application_index = 0;
  // Ad-hoc only: an AmountKind with its amount.
  std::string amount_kind;
  int64_t amount_minor = 0;
  int64_t value_basis_points = 0;
  // Blank: the policy's name.
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<AddDiscountCommand> FromJSON(const wire::Json& j);
};

// A surcharge always applies to the whole order, so it has no line or scope.
struct AddSurchargeCommand {
  shared::CommandMeta meta;
  std::string order_id;
  std::string pricing_policy_id;
  // Accepted for ad-hoc input; every stored surcharge is a service charge.
  std::string kind;
  int application_index = 0;
  std::string amount_kind;
  int64_t amount_minor = 0;
  int64_t value_basis_points = 0;
  std::string reason;

  wire::Json ToJSON() const;
  static ::platform::Result<AddSurchargeCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::pricing
