// The menu terminals sell from: every menu item with its catalog type, its
// modifier groups and options and its stop-list state, read for an operator
// who may view the menu (with an audit trace) or, in the plain form, without
// an operator. Not filtered by restaurant. Called by the facade. Keeps no
// state; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/menu/menu_item.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::menu {

using ::platform::Context;
using ::platform::Result;

// What the service reads; a ports::Repository fills every slot.
struct MenuPorts {
  ::tarvos::pos::ports::MenuRepository& menu;
  ::tarvos::pos::ports::StaffRepository& staff;
};

inline constexpr std::string_view kViewPermission = "pos.menu.view";

class Service {
 public:
  Service(MenuPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // Every menu item by creation time; an item without a runtime status reads
  // "available".
  Result<std::vector<::tarvos::pos::domain::menu::MenuItem>> ListMenuItemsAsOperator(const Context& ctx,
                                                                                    shared::CommandMeta meta);
  // The same read without the gate and the audit trace.
  Result<std::vector<::tarvos::pos::domain::menu::MenuItem>> ListMenuItems(const Context& ctx);

 private:
  MenuPorts repo_;
  // Held so every service is built alike; this read needs neither.
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::menu
