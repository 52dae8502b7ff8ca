// Print routing for the operators of a restaurant: the lists a routing screen
// shows (printers, sales points, sections, routes) and the operations that
// create, change and deactivate print routes. Routes are never deleted; each
// change is stored by the route store together with its audit row, in a store
// transaction of its own, so the service must be called outside any
// transaction. Called by the facade. Keeps no state; safe to share between
// threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/app/printrouting/commands.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/floor/sales_point.h"
#include "tarvos/internal/pos/domain/floor/section.h"
#include "tarvos/internal/pos/domain/receipt/print_route.h"
#include "tarvos/internal/pos/domain/receipt/printer.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::printrouting {

using ::platform::Context;
using ::platform::Result;

inline constexpr std::string_view kPermissionView = "pos.print_routing.view";
inline constexpr std::string_view kPermissionManage = "pos.print_routing.manage";
// Opening a cash session needs the sales points too, so this one lists them.
inline constexpr std::string_view kPermissionCashSessionOpen = "pos.cash_session.open";
// Every route written here carries this origin.
inline constexpr std::string_view kOriginEdgeOverride = "edge_override";

inline constexpr std::string_view kScopeSection = "section";
inline constexpr std::string_view kScopeSalesPoint = "sales_point";
inline constexpr std::string_view kScopeRestaurant = "restaurant";

struct PrintRoutingPorts {
  ::tarvos::pos::ports::PrintRouteRepository& routes;
  ::tarvos::pos::ports::PrinterRepository& printers;
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::StaffRepository& staff;
};

// Every operation needs an operator session of the restaurant it reads or
// changes; the origins that pass the gate without an operator are refused
// with ErrForbidden, since there is no restaurant to scope them to.
class Service {
 public:
  Service(PrintRoutingPorts repo, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // Active printers, by name, then id.
  Result<std::vector<::tarvos::pos::domain::receipt::Printer>> ListRoutingPrintersAsOperator(
      const Context& ctx, const shared::CommandMeta& meta);
  // Active and inactive, by name, then id. Either kPermissionView or
  // kPermissionCashSessionOpen suffices.
  Result<std::vector<::tarvos::pos::domain::floor::SalesPoint>> ListRoutingSalesPointsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta);
  // Active and inactive, by mode, name, then id.
  Result<std::vector<::tarvos::pos::domain::floor::RestaurantSection>> ListRoutingSectionsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta);
  // Active and inactive, by scope type, scope id, sort order, then id.
  Result<std::vector<::tarvos::pos::domain::receipt::PrintRoute>> ListPrintRoutesAsOperator(
      const Context& ctx, const shared::CommandMeta& meta);

  // The route as stored. A route of another restaurant answers the bare
  // ErrNotFound; a refused route is ErrInvalidOperation and nothing is stored.
  Result<::tarvos::pos::domain::receipt::PrintRoute> CreatePrintRouteAsOperator(const Context& ctx,
                                                                                PrintRouteCommand command);
  // The whole result is validated, whatever changed: a route whose printer
  // or scope went inactive can only be deactivated.
  Result<::tarvos::pos::domain::receipt::PrintRoute> UpdatePrintRouteAsOperator(const Context& ctx,
                                                                                std::string_view route_id,
                                                                                UpdatePrintRouteCommand command);
  // No validation; an inactive route is deactivated again (another audit row).
  Result<::tarvos::pos::domain::receipt::PrintRoute> DeactivatePrintRouteAsOperator(const Context& ctx,
                                                                                    std::string_view route_id,
                                                                                    const shared::CommandMeta& meta);

 private:
  struct Operator {
    std::string restaurant_id;
    std::string employee_id;
    std::vector<std::string> permissions;
  };

  Result<Operator> Gate(const Context& ctx, const shared::CommandMeta& meta, std::vector<std::string> required);
  Result<::tarvos::pos::domain::receipt::PrintRoute> PrintRouteForOperator(const Context& ctx,
                                                                           std::string_view restaurant_id,
                                                                           std::string_view route_id);
  ::platform::Status ValidatePrintRoute(const Context& ctx, const ::tarvos::pos::domain::receipt::PrintRoute& route);

  PrintRoutingPorts repo_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::printrouting
