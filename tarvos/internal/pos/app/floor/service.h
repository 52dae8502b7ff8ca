// The floor as terminals draw it: a restaurant's halls and tables. Reads only,
// for an operator who may view the floor (with an audit trace) or, in the
// plain forms, for callers that have no operator. Called by the facade.
// Keeps no state; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/floor/hall.h"
#include "tarvos/internal/pos/domain/floor/table.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::floor {

using ::platform::Context;
using ::platform::Result;

// What the service reads; a ports::Repository fills every slot.
struct FloorPorts {
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::StaffRepository& staff;
};

inline constexpr std::string_view kViewPermission = "pos.floor.view";

class Service {
 public:
  Service(FloorPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // The restaurant's halls by name. Another restaurant than the operator's is
  // ErrForbidden; a blank one fails with ErrInvalidOperation after the gate.
  Result<std::vector<::tarvos::pos::domain::floor::Hall>> ListHallsAsOperator(const Context& ctx,
                                                                             std::string_view restaurant_id,
                                                                             shared::CommandMeta meta);
  // The restaurant's tables by hall id, then name; a non-blank hall id keeps
  // that hall's tables only.
  Result<std::vector<::tarvos::pos::domain::floor::Table>> ListTablesAsOperator(const Context& ctx,
                                                                               std::string_view restaurant_id,
                                                                               std::string_view hall_id,
                                                                               shared::CommandMeta meta);

  // The same reads without the gate and the audit trace.
  Result<std::vector<::tarvos::pos::domain::floor::Hall>> ListHalls(const Context& ctx,
                                                                   std::string_view restaurant_id);
  Result<std::vector<::tarvos::pos::domain::floor::Table>> ListTables(const Context& ctx,
                                                                     std::string_view restaurant_id,
                                                                     std::string_view hall_id);

 private:
  FloorPorts repo_;
  // Held so every service is built alike; these reads need neither.
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::floor
