// What the precheck service needs from its neighbours: the order's price,
// computed by the pricing service, and the print queue. Both are called
// inside the command's transaction.
#pragma once

#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/print/ports.h"
#include "tarvos/internal/pos/domain/pricing/calculation_result.h"

namespace tarvos::pos::app::precheck {

class OrderPricer {
 public:
  virtual ~OrderPricer() = default;
  // Prices the order as it is stored, reading through ctx so that an issue
  // sees its own transaction.
  virtual ::platform::Result<::tarvos::pos::domain::pricing::CalculationResult> CalculateOrderPricing(
      const ::platform::Context& ctx, std::string_view order_id) = 0;
};

using PrintEnqueuer = ::tarvos::pos::app::print::PrecheckPrintEnqueuer;

}  // namespace tarvos::pos::app::precheck
