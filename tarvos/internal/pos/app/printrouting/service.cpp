// Print routing operations: gate, lookup within the operator's restaurant,
// validation against printers and scopes, then one store call per change.
#include "tarvos/internal/pos/app/printrouting/service.h"

#include <algorithm>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::printrouting {

namespace domain = ::tarvos::pos::domain;
namespace floor = ::tarvos::pos::domain::floor;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using shared::Audit;
using shared::MaybeError;

namespace {

using shared::ErrorOf;

constexpr std::string_view kOperation = "edge.print";

// Callers pass "read" for lists and "write" for changes. The object id is empty for lists and at
// first for a create, whose route has no id yet.
Audit MakeAudit(std::string_view action, std::string_view data_object, std::string_view data_object_id,
                std::string_view direction, const shared::CommandMeta& meta) {
  return Audit{std::string(kOperation), std::string(action),    std::string(data_object),
               std::string(data_object_id), std::string(direction), meta};
}

// "print routes list" and "denied" give "print routes list denied".
std::string Line(std::string_view lines, std::string_view what) { return std::string(lines) + " " + std::string(what); }

// Returns an unexpected rather than a Status, so it converts to whichever result type the caller
// returns.
std::unexpected<::platform::Error> Invalid(std::string_view detail) {
  return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, detail));
}

// Trimmed; absent when blank.
std::optional<std::string> TrimmedScopeID(const std::optional<std::string>& scope_id) {
  // "  " gives nothing and " s-1 " gives "s-1", so a stored scope id is never blank or padded by
  // this path.
  if (!scope_id || IsBlank(*scope_id)) return std::nullopt;
  return std::string(TrimSpace(*scope_id));
}

// The shared tail of every list: count and restaurant on success, the store's
// error otherwise.
template <class T>
Result<std::vector<T>> Completed(Result<std::vector<T>> listed, std::string_view lines, std::string_view count_key,
                                 std::string_view restaurant_id, const Audit& audit) {
  // Takes the list by value and hands the same one back, so a caller can return the store call's
  // result through it directly.
  shared::Attrs attrs;
  // Left out on failure, so a log line without the count is not mistaken for an empty list, which
  // reports 0.
  if (listed) attrs.emplace_back(std::string(count_key), listed->size());
  attrs.emplace_back("restaurant_id", MaskID(restaurant_id));
  shared::AuditOutcome(Line(lines, "completed"), std::move(attrs), audit, ErrorOf(listed));
  return listed;
}

}  // namespace

// The ports struct is copied, but its members are references, as are ids_ and clock_: the
// repositories, generator and clock must outlive the service.
Service::Service(PrintRoutingPorts repo, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo), ids_(ids), clock_(clock) {}

Result<Service::Operator> Service::Gate(const Context& ctx, const shared::CommandMeta& meta,
                                        std::vector<std::string> required) {
  // The answer has two layers: an error when the gate refuses, and a success that may still hold
  // no operator. Both must be checked before the employee is read.
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, required);
  if (!op) return std::unexpected(op.error());
  if (!*op) return std::unexpected(domain::Errorf(domain::ErrForbidden, "operator session is required"));
  // The restaurant comes from the session's employee and not from the command, and the later
  // lookups and lists are scoped by it.
  return Operator{(*op)->employee.restaurant_id, (*op)->employee.id, std::move((*op)->permissions)};
}

// Searches the restaurant's own list instead of fetching by id, so a route of another restaurant
// looks exactly like one that does not exist.
Result<receipt::PrintRoute> Service::PrintRouteForOperator(const Context& ctx, std::string_view restaurant_id,
                                                           std::string_view route_id) {
  auto routes = repo_.routes.ListPrintRoutes(ctx, restaurant_id);
  if (!routes) return std::unexpected(routes.error());
  // A view into route_id, valid only as long as the caller's string.
  const std::string_view wanted = TrimSpace(route_id);
  auto found = std::ranges::find_if(*routes, [&](const auto& r) { return r.id == wanted; });
  if (found == routes->end()) return std::unexpected(::platform::Error(domain::ErrNotFound));
  // Moving out of the list is fine because the list ends with this call.
  return std::move(*found);
}

// Expects a complete route, with restaurant_id set and scope_type trimmed, and changes nothing.
// The printer is checked before the scope, so when both are wrong the printer's error is the one
// reported.
Status Service::ValidatePrintRoute(const Context& ctx, const receipt::PrintRoute& route) {
  if (IsBlank(route.printer_id)) return Invalid("printer_id is required");
  auto printer = repo_.printers.GetReceiptPrinter(ctx, TrimSpace(route.printer_id));
  if (!printer) return std::unexpected(printer.error());
  // The printer was fetched by id alone, so its restaurant has to be compared here; without this a
  // route could point at a printer of another restaurant.
  if (printer->restaurant_id != route.restaurant_id || !printer->is_active) {
    return Invalid("printer is inactive or belongs to another restaurant");
  }
  // Nothing more to look up: the scope is the restaurant itself, and create and update have left
  // scope_id empty.
  if (route.scope_type == kScopeRestaurant) return {};
  // Also guards the dereferences of scope_id in the two branches below.
  const bool no_scope_id = !route.scope_id || IsBlank(*route.scope_id);
  if (route.scope_type == kScopeSalesPoint) {
    if (no_scope_id) return Invalid("sales_point scope_id is required");
    auto point = repo_.floor.GetSalesPoint(ctx, TrimSpace(*route.scope_id));
    if (!point) return std::unexpected(point.error());
    // As with the printer, the lookup is by id alone, so the restaurant is compared here.
    if (point->restaurant_id != route.restaurant_id || !point->is_active) {
      return Invalid("sales point is inactive or belongs to another restaurant");
    }
    return {};
  }
  if (route.scope_type == kScopeSection) {
    if (no_scope_id) return Invalid("section scope_id is required");
    auto section = repo_.floor.GetRestaurantSection(ctx, TrimSpace(*route.scope_id));
    if (!section) return std::unexpected(section.error());
    if (section->restaurant_id != route.restaurant_id || !section->is_active) {
      return Invalid("section is inactive or belongs to another restaurant");
    }
    // Only these sections print: entrances have their own ticket flow.
    if (section->mode != floor::kSectionModeHallSection && section->mode != floor::kSectionModeKitchenWorkshop) {
      return Invalid("print route section must be hall_section or kitchen_workshop");
    }
    return {};
  }
  // Reached for an empty or unknown type. The comparison is exact, so "Section" ends here too.
  return Invalid("unsupported print route scope_type " + route.scope_type);
}

// --- lists ---

Result<std::vector<receipt::Printer>> Service::ListRoutingPrintersAsOperator(const Context& ctx,
                                                                             const shared::CommandMeta& meta) {
  // The four lists share one shape: trace the request, pass the gate, audit a refusal as "denied",
  // then let Completed audit the store's answer.
  constexpr std::string_view kLines = "print routing printers list";
  Audit audit = MakeAudit("print_routing.printer_list", "receipt_printer", "", "read", meta);
  shared::AuditTrace(Line(kLines, "requested"), {}, audit);
  auto op = Gate(ctx, meta, {std::string(kPermissionView)});
  if (!op) {
    shared::AuditOutcome(Line(kLines, "denied"), {}, audit, op.error());
    return std::unexpected(op.error());
  }
  return Completed(repo_.printers.ListAllReceiptPrinters(ctx, op->restaurant_id), kLines, "printer_count",
                   op->restaurant_id, audit);
}

Result<std::vector<floor::SalesPoint>> Service::ListRoutingSalesPointsAsOperator(const Context& ctx,
                                                                                 const shared::CommandMeta& meta) {
  constexpr std::string_view kLines = "print routing sales points list";
  Audit audit = MakeAudit("print_routing.sales_point_list", "sales_point", "", "read", meta);
  shared::AuditTrace(Line(kLines, "requested"), {}, audit);
  // No permission is required at the gate because either of two will do; the choice is made below,
  // once the operator is known.
  auto op = Gate(ctx, meta, {});
  if (op) {
    // binary_search needs the permissions in ascending order. Gate passes them on in the order the
    // session gave them, so that order must hold there.
    auto holds = [&](std::string_view id) { return std::ranges::binary_search(op->permissions, id); };
    if (!holds(kPermissionView) && !holds(kPermissionCashSessionOpen)) {
      // Turning op into an error sends this refusal through the same "denied" path as one from the
      // gate. The message names the view permission only, even though the other would do.
      op = std::unexpected(
          domain::Errorf(domain::ErrForbidden, "permission " + std::string(kPermissionView) + " is required"));
    }
  }
  if (!op) {
    shared::AuditOutcome(Line(kLines, "denied"), {}, audit, op.error());
    return std::unexpected(op.error());
  }
  return Completed(repo_.floor.ListSalesPoints(ctx, op->restaurant_id), kLines, "sales_point_count",
                   op->restaurant_id, audit);
}

Result<std::vector<floor::RestaurantSection>> Service::ListRoutingSectionsAsOperator(
    const Context& ctx, const shared::CommandMeta& meta) {
  constexpr std::string_view kLines = "print routing sections list";
  Audit audit = MakeAudit("print_routing.section_list", "restaurant_section", "", "read", meta);
  shared::AuditTrace(Line(kLines, "requested"), {}, audit);
  auto op = Gate(ctx, meta, {std::string(kPermissionView)});
  if (!op) {
    shared::AuditOutcome(Line(kLines, "denied"), {}, audit, op.error());
    return std::unexpected(op.error());
  }
  // No filter by mode here, although ValidatePrintRoute accepts only two modes; a listed section
  // may therefore be refused as a scope.
  return Completed(repo_.floor.ListRestaurantSections(ctx, op->restaurant_id), kLines, "section_count",
                   op->restaurant_id, audit);
}

Result<std::vector<receipt::PrintRoute>> Service::ListPrintRoutesAsOperator(const Context& ctx,
                                                                            const shared::CommandMeta& meta) {
  constexpr std::string_view kLines = "print routes list";
  Audit audit = MakeAudit("print_route.list", "print_route", "", "read", meta);
  shared::AuditTrace(Line(kLines, "requested"), {}, audit);
  auto op = Gate(ctx, meta, {std::string(kPermissionView)});
  if (!op) {
    shared::AuditOutcome(Line(kLines, "denied"), {}, audit, op.error());
    return std::unexpected(op.error());
  }
  // The same store call backs PrintRouteForOperator, so the ids listed here are the ones that
  // update and deactivate can find.
  return Completed(repo_.routes.ListPrintRoutes(ctx, op->restaurant_id), kLines, "route_count", op->restaurant_id,
                   audit);
}

// --- changes ---

Result<receipt::PrintRoute> Service::CreatePrintRouteAsOperator(const Context& ctx, PrintRouteCommand command) {
  Audit audit = MakeAudit("print_route.create", "print_route", "", "write", command.meta);
  // Audits first and moves the error out after; the other way round the audit would see a
  // moved-from error.
  auto fail = [&](std::string_view what, ::platform::Error err) -> Result<receipt::PrintRoute> {
    shared::AuditOutcome("print route create " + std::string(what), {}, audit, err);
    return std::unexpected(std::move(err));
  };
  // Trimmed once, so the audit, the comparison with "restaurant" and the stored route use the same
  // text: " section " becomes "section".
  const std::string scope_type(TrimSpace(command.scope_type));
  // Written before the gate, so a refused attempt leaves a trace too. value_or makes a temporary
  // string that TrimSpace only views; it lives until the end of this statement, so the masking has
  // to happen inside it.
  shared::AuditAttempt("print route create requested",
                       {{"scope_type", scope_type},
                        {"scope_id", MaskID(TrimSpace(command.scope_id.value_or("")))},
                        {"printer_id", MaskID(TrimSpace(command.printer_id))}},
                       audit);
  auto op = Gate(ctx, command.meta, {std::string(kPermissionManage)});
  if (!op) return fail("denied", op.error());

  // Read once, so created_at, updated_at and the time given to the store are equal.
  const auto now = clock_.Now();
  receipt::PrintRoute route;
  route.id = ids_.NewID();
  route.restaurant_id = op->restaurant_id;
  route.scope_type = scope_type;
  // A scope id sent with "restaurant" is dropped without an error. For the other types a blank one
  // stays absent, and validation then refuses the route.
  if (scope_type != kScopeRestaurant) route.scope_id = TrimmedScopeID(command.scope_id);
  route.printer_id = std::string(TrimSpace(command.printer_id));
  // value_or replaces only an absent flag; an explicit false is kept.
  route.is_required = command.is_required.value_or(true);
  route.sort_order = command.sort_order.value_or(0);
  route.origin = std::string(kOriginEdgeOverride);
  route.is_active = true;
  route.created_at = route.updated_at = now;
  if (auto valid = ValidatePrintRoute(ctx, route); !valid) return fail("rejected", valid.error());

  // Besides route.id the store gets a second new id, together with the employee and the time of
  // the change.
  auto stored = repo_.routes.CreatePrintRoute(ctx, route, ids_.NewID(), op->employee_id, now);
  // Set only now, so the "denied" and "rejected" lines carry no id of a route that was never
  // stored.
  audit.data_object_id = route.id;
  shared::AuditLifecycleOutcome("print route create completed",
                                {{"scope_type", route.scope_type}, {"printer_id", MaskID(route.printer_id)}}, audit,
                                ErrorOf(stored));
  return stored;
}

Result<receipt::PrintRoute> Service::UpdatePrintRouteAsOperator(const Context& ctx, std::string_view route_id,
                                                                UpdatePrintRouteCommand command) {
  Audit audit = MakeAudit("print_route.update", "print_route", route_id, "write", command.meta);
  auto fail = [&](std::string_view what, ::platform::Error err) -> Result<receipt::PrintRoute> {
    shared::AuditOutcome("print route update " + std::string(what), {}, audit, err);
    return std::unexpected(std::move(err));
  };
  // The flags tell which fields were sent, not whether a value differs: a body with only
  // "sort_order":0 sets sort_order_changed, even if 0 is already stored.
  shared::AuditAttempt("print route update requested",
                       {{"scope_type_changed", command.scope_type.has_value()},
                        {"scope_id_changed", command.scope_id.has_value()},
                        {"printer_id_changed", command.printer_id.has_value()},
                        {"is_required_changed", command.is_required.has_value()},
                        {"sort_order_changed", command.sort_order.has_value()},
                        {"is_active_changed", command.is_active.has_value()}},
                       audit);
  auto op = Gate(ctx, command.meta, {std::string(kPermissionManage)});
  if (!op) return fail("denied", op.error());
  // Comes after the gate because it needs the operator's restaurant. A missing route is logged as
  // "failed", a refused change as "rejected".
  auto found = PrintRouteForOperator(ctx, op->restaurant_id, route_id);
  if (!found) return fail("failed", found.error());

  // Starts from the stored route, so fields that the command leaves out, and created_at, keep
  // their values.
  receipt::PrintRoute route = std::move(*found);
  if (command.scope_type) route.scope_type = std::string(TrimSpace(*command.scope_type));
  // Present but blank clears the id: "" passes the test, and TrimmedScopeID then returns nothing.
  // A section or sales point route left without an id is refused by validation.
  if (command.scope_id) route.scope_id = TrimmedScopeID(command.scope_id);
  if (command.printer_id) route.printer_id = std::string(TrimSpace(*command.printer_id));
  if (command.is_required) route.is_required = *command.is_required;
  if (command.sort_order) route.sort_order = *command.sort_order;
  if (command.is_active) route.is_active = *command.is_active;
  // Must follow the scope_type and scope_id steps: a section route changed to "restaurant" loses
  // its old id even if the command did not mention it. A change from section to sales_point keeps
  // the old id unless a new one is sent, and validation then looks it up as a sales point.
  if (route.scope_type == kScopeRestaurant) route.scope_id.reset();
  // Overwrites the origin found in the store, so an edited route counts as an override from then
  // on.
  route.origin = std::string(kOriginEdgeOverride);
  const auto now = clock_.Now();
  route.updated_at = now;
  if (auto valid = ValidatePrintRoute(ctx, route); !valid) return fail("rejected", valid.error());

  auto stored = repo_.routes.UpdatePrintRoute(ctx, route, ids_.NewID(), op->employee_id, now);
  shared::AuditLifecycleOutcome("print route update completed",
                                {{"scope_type", route.scope_type},
                                 {"printer_id", MaskID(route.printer_id)},
                                 {"is_active", route.is_active}},
                                audit, ErrorOf(stored));
  return stored;
}

Result<receipt::PrintRoute> Service::DeactivatePrintRouteAsOperator(const Context& ctx, std::string_view route_id,
                                                                    const shared::CommandMeta& meta) {
  Audit audit = MakeAudit("print_route.deactivate", "print_route", route_id, "write", meta);
  auto fail = [&](std::string_view what, ::platform::Error err) -> Result<receipt::PrintRoute> {
    shared::AuditOutcome("print route deactivate " + std::string(what), {}, audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("print route deactivate requested", {}, audit);
  auto op = Gate(ctx, meta, {std::string(kPermissionManage)});
  if (!op) return fail("denied", op.error());
  // Only the check matters, the route itself is not used: the store call below takes no restaurant
  // id, so without this an operator could deactivate a route of another restaurant.
  if (auto found = PrintRouteForOperator(ctx, op->restaurant_id, route_id); !found) {
    return fail("failed", found.error());
  }
  // Trimmed as in the lookup, so the store gets the same id that was just found.
  auto stored =
      repo_.routes.DeactivatePrintRoute(ctx, TrimSpace(route_id), ids_.NewID(), op->employee_id, clock_.Now());
  // Called for success and failure alike; the store's error, if there is one, goes along as the
  // last argument.
  shared::AuditLifecycleOutcome("print route deactivate completed", {}, audit, ErrorOf(stored));
  return stored;
}

}  // namespace tarvos::pos::app::printrouting
