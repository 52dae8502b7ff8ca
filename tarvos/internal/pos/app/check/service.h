// The check service: what a terminal reads and does around paid checks. So
// far the payment methods a terminal may offer; capture, checks and refunds
// join it as they are built. Keeps no state; safe to share between threads.
#pragma once

#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/check/payment_method.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::check {

struct CheckPorts {
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::PaymentMethodRepository& payment_methods;
};

class Service {
 public:
  explicit Service(CheckPorts repo) : repo_(repo) {}

  // The built-in methods (cash, card, other), then the restaurant's enabled
  // methods that need no payment provider, in the store's order.
  ::platform::Result<std::vector<::tarvos::pos::domain::check::PaymentMethodRef>> ListActivePaymentMethodsAsOperator(
      const ::platform::Context& ctx, const shared::CommandMeta& meta) const;

 private:
  CheckPorts repo_;
};

}  // namespace tarvos::pos::app::check
