// What the pricing service reads and writes; a ports::Repository fills every
// slot.
#pragma once

#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::pricing {

// Holds references only, so it owns nothing: the repositories must outlive a service built from
// it, and copying the struct copies bindings, not stores. Brace initialisation binds the eight
// slots in declaration order, and one object that implements all the interfaces may fill them all.
struct PricingPorts {
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::OrderAdjustmentRepository& adjustments;
  ::tarvos::pos::ports::PricingRepository& pricing;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

}  // namespace tarvos::pos::app::pricing
