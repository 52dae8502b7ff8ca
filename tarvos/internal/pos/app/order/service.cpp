/*
 * Opens and closes orders as audited commands. Each one prepares its metadata and checks plain
 * arguments, records the attempt, then runs a transaction that gates the command, reads and checks
 * what it depends on, stores the order and writes the event last. The order leaves the transaction
 * body through an optional declared outside it, so the audit outcome can describe the order even
 * when the command failed. The transaction's status alone decides whether the caller gets the
 * order or an error.
 */
#include "tarvos/internal/pos/app/order/service.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/order/pipeline.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::order {

namespace domain = ::tarvos::pos::domain;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using detail::Refuse;
using domain::floor::Table;
using domain::order::Order;

namespace {

// The shift the order is opened in: the one named, or the operator's open one.
Result<domain::shift::Shift> ShiftForOrder(const Context& ctx, OrderPorts& repo, const CreateOrderCommand& command,
                                           const shared::OperatorContext& op) {
  // The lookup by employee is already limited to the operator's restaurant, while a named shift
  // can be anyone's, so both routes go through the same test further down.
  auto shift = IsBlank(command.shift_id)
                   ? repo.shifts.GetOpenShiftByEmployee(ctx, op.employee.restaurant_id, op.employee.id)
                   : repo.shifts.GetShift(ctx, command.shift_id);
  if (!shift) {
    // Only "not found" becomes a business refusal; a storage error keeps its own identity for the
    // caller.
    if (shift.error().Is(domain::ErrNotFound)) {
      return Refuse(domain::ErrInvariantViolation, "open employee shift is required to create order");
    }
    return shift;
  }
  // A shift opened by a colleague is refused even if it is open: orders belong to the operator's
  // personal shift.
  if (shift->status != domain::shift::kShiftStatusOpen || shift->opened_by_employee_id != op.employee.id) {
    return Refuse(domain::ErrInvariantViolation,
                  "open employee shift is required for current employee to create order");
  }
  return shift;
}

// The named table, or for a direct sale the default table of the sales point
// where the device's cash session is open.
Result<Table> TableForOrder(const Context& ctx, OrderPorts& repo, const CreateOrderCommand& command) {
  // A named table is returned unchecked; CreateOrder tests its state and restaurant, and does the
  // same for a default table.
  if (!IsBlank(command.table_id)) return repo.floor.GetTable(ctx, command.table_id);
  auto session = repo.cash.GetOpenCashSessionByDevice(ctx, command.meta.device_id);
  if (!session) {
    if (session.error().Is(domain::ErrNotFound)) {
      return Refuse(domain::ErrInvariantViolation, "open cash session is required to create direct sale order");
    }
    return std::unexpected(session.error());
  }
  auto sales_point = repo.floor.GetSalesPoint(ctx, session->sales_point_id);
  if (!sales_point) return std::unexpected(sales_point.error());
  return repo.floor.GetTable(ctx, sales_point->default_table_id);
}

}  // namespace

// The ports are a bundle of references and the other members are references too, so everything
// passed in must outlive the service.
Service::Service(OrderPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

Result<Order> Service::CreateOrder(const Context& ctx, CreateOrderCommand command) {
  // Refusals up to the audit attempt leave no audit record and open no transaction. The metadata
  // must be normalised before the audit record is built from it.
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (command.guest_count < 0) return Refuse(domain::ErrInvalidOperation, "guest_count must be non-negative");
  // One clock reading serves the whole command, so the opened, created and updated times of a new
  // order are identical.
  const auto now = clock_.Now();
  shared::Audit audit = detail::OrderAudit("order.create", "order", "write", command.meta);
  shared::AuditAttempt("order create requested",
                       {{"restaurant_id", MaskID(command.restaurant_id)},
                        {"shift_id", MaskID(command.shift_id)},
                        {"table_id", MaskID(command.table_id)},
                        {"guest_count", command.guest_count}},
                       audit);

  // Filled just before the insert. Empty means the command stopped earlier; filled does not yet
  // mean success, which only the status tells.
  std::optional<Order> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto gate = detail::BeginCommand(tx_ctx, repo_, command.meta, kCreatePermission);
    if (!gate) return std::unexpected(gate.error());
    // An employee is required here because the shift is looked up and compared by employee id.
    auto op = detail::RequireOperator(std::move(*gate));
    if (!op) return std::unexpected(op.error());

    auto shift = ShiftForOrder(tx_ctx, repo_, command, *op);
    if (!shift) return std::unexpected(shift.error());
    // The restaurant is optional in the command and serves as a cross-check: blank accepts the
    // shift's restaurant, " r1 " matches "r1", and a different id is refused.
    const std::string_view asked_restaurant = TrimSpace(command.restaurant_id);
    if (!asked_restaurant.empty() && asked_restaurant != shift->restaurant_id) {
      return Refuse(domain::ErrInvariantViolation, "restaurant_id не совпадает с личной сменой");
    }
    auto table = TableForOrder(tx_ctx, repo_, command);
    if (!table) return std::unexpected(table.error());
    // The shift decides the restaurant, and the table has to agree with it. This also covers a
    // default table reached through the cash session, which the caller never named.
    if (!table->active || table->restaurant_id != shift->restaurant_id || IsBlank(table->section_id)) {
      return Refuse(domain::ErrInvariantViolation,
                    "стол не активен для ресторана личной смены или не привязан к секции");
    }
    // Counted in this transaction, so two terminals cannot both take the
    // table's last free place.
    if (auto allowed = detail::EnsureOpenOrderPolicy(tx_ctx, repo_, shift->restaurant_id, table->id); !allowed) {
      return allowed;
    }

    Order& o = built.emplace();
    o.id = ids_.NewID();
    o.edge_order_id = ids_.NewID();
    o.restaurant_id = shift->restaurant_id;
    o.device_id = command.meta.device_id;
    o.shift_id = shift->id;
    o.status = std::string(domain::order::kOrderStatusOpen);
    o.table_id = table->id;
    o.table_name = table->name;
    o.guest_count = command.guest_count;
    o.opened_at = o.created_at = o.updated_at = now;
    // The insert precedes the event, and both take their data from the same object, so the payload
    // matches what was handed to the store.
    if (auto created = repo_.orders.CreateOrder(tx_ctx, o); !created) return created;
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {o.restaurant_id, o.shift_id, "Order", o.id, "OrderCreated", o.ToJSON()});
  });

  shared::Attrs attrs;
  // An order whose insert or event failed is still named in the outcome, next to the error.
  if (built) {
    audit.data_object_id = built->id;
    attrs = {{"restaurant_id", MaskID(built->restaurant_id)},
             {"shift_id", MaskID(built->shift_id)},
             {"table_id", MaskID(built->table_id)},
             {"order_status", built->status}};
  }
  shared::AuditOutcome("order create completed", std::move(attrs), audit, detail::ErrorOf(st));
  // Test the status before touching the optional: the body can succeed only after filling it, so
  // the dereference below holds on this path alone.
  if (!st) return std::unexpected(st.error());
  return std::move(*built);
}

Result<Order> Service::CloseOrder(const Context& ctx, CloseOrderCommand command) {
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (IsBlank(command.order_id)) return Refuse(domain::ErrInvalidOperation, "order_id is required");
  const auto now = clock_.Now();
  shared::Audit audit = detail::OrderAudit("order.close", "order", "write", command.meta);
  // The id is known up front, unlike on creation, so an outcome refused by the gate still names
  // the order.
  audit.data_object_id = command.order_id;
  shared::AuditAttempt("order close requested", {}, audit);

  std::optional<Order> read;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // The operator is not needed further, so the gate's value is dropped and an origin that runs
    // without an operator may close orders too.
    if (auto gate = detail::BeginCommand(tx_ctx, repo_, command.meta, kClosePermission); !gate) {
      return std::unexpected(gate.error());
    }
    auto stored = repo_.orders.GetOrder(tx_ctx, command.order_id);
    if (!stored) return std::unexpected(stored.error());
    Order& o = read.emplace(std::move(*stored));
    // A second close under a new command id ends here; a repeat of the same command id is already
    // stopped in BeginCommand.
    if (o.status != domain::order::kOrderStatusOpen) return Refuse(domain::ErrInvariantViolation, "order is not open");
    auto check = repo_.checks.GetCheckByOrder(tx_ctx, o.id);
    if (!check) {
      if (check.error().Is(domain::ErrNotFound)) {
        return Refuse(domain::ErrInvariantViolation, "cannot close order without check");
      }
      return std::unexpected(check.error());
    }
    // Equality is required, not just enough money: with a total of 1000, a paid total of 900 is
    // refused and so is 1100.
    if (check->paid_total != check->total) {
      return Refuse(domain::ErrInvariantViolation, "cannot close order without full payment");
    }

    // The in-memory copy is changed first because the update and the event payload are both taken
    // from it.
    o.status = std::string(domain::order::kOrderStatusClosed);
    o.closed_at = now;
    o.updated_at = now;
    if (auto closed = repo_.orders.UpdateOrderClosed(tx_ctx, o); !closed) return closed;
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {o.restaurant_id, o.shift_id, "Order", o.id, "OrderClosed", o.ToJSON()});
  });

  shared::Attrs attrs;
  // The status is reported on failure as well, so a refusal for an order that was not open shows
  // the status it had.
  if (read) attrs.push_back({"order_status", read->status});
  shared::AuditLifecycleOutcome("order close completed", std::move(attrs), audit, detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*read);
}

}  // namespace tarvos::pos::app::order
