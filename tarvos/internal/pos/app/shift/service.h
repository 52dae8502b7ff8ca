// Employee shifts: an employee opens and closes their own shift on a node
// device and reads their current and recent shifts. Open and close each run
// in one immediate transaction and write one outbox event. Called by the
// facade for the HTTP routes. Keeps no state; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/app/shift/commands.h"
#include "tarvos/internal/pos/domain/shift/shift.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::shift {

using ::platform::Context;
using ::platform::Result;

// What the service reads and writes; a ports::Repository fills every slot.
struct ShiftPorts {
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kOpenPermission = "pos.employee_shift.open";
inline constexpr std::string_view kClosePermission = "pos.employee_shift.close";
inline constexpr std::string_view kViewCurrentPermission = "pos.employee_shift.view_current";
inline constexpr std::string_view kRecentPermission = "pos.employee_shift.recent";

// Recent shifts: a limit outside 1..kMaxRecentLimit takes kDefaultRecentLimit.
inline constexpr int kDefaultRecentLimit = 5;
inline constexpr int kMaxRecentLimit = 20;

class Service {
 public:
  Service(ShiftPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // The new open shift of the operator on the command's node device
  // (event "ShiftOpened"). An employee holds one open shift per restaurant.
  Result<::tarvos::pos::domain::shift::Shift> OpenShift(const Context& ctx, OpenShiftCommand command);
  // Closes the operator's own open shift (event "ShiftClosed"); refused while
  // the shift has an open or locked order or its device an open cash session.
  Result<::tarvos::pos::domain::shift::Shift> CloseShift(const Context& ctx, CloseShiftCommand command);
  // The operator's open shift in the operator's restaurant; ErrNotFound when
  // there is none (the route answers that as an empty body).
  Result<::tarvos::pos::domain::shift::Shift> GetCurrentShift(const Context& ctx, shared::CommandMeta meta);
  // The operator's own shifts, newest opened first.
  Result<std::vector<::tarvos::pos::domain::shift::Shift>> ListRecentShifts(const Context& ctx,
                                                                          ListRecentShiftsCommand command);

 private:
  ShiftPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::shift
