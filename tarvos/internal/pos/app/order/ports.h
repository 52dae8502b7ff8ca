// What the order service reads and writes; a ports::Repository fills every
// slot. Line operations need the catalog, menu, kitchen and inventory areas,
// so those are here too.
#pragma once

#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/kitchen.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::order {

struct OrderPorts {
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::CatalogRepository& catalog;
  ::tarvos::pos::ports::MenuRepository& menu;
  ::tarvos::pos::ports::KitchenRepository& kitchen;
  ::tarvos::pos::ports::InventoryRepository& inventory;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

}  // namespace tarvos::pos::app::order
