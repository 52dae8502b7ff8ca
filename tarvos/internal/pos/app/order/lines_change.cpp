// Changes of an existing order line: quantity, modifiers, course and comment,
// and voiding it. Each runs in one transaction after the same start: the
// command's order must be editable from the command's device and the line
// must be an active line of that order.
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/order/line_rules.h"
#include "tarvos/internal/pos/app/order/pipeline.h"
#include "tarvos/internal/pos/app/order/service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/money.h"

namespace tarvos::pos::app::order {

namespace domain = ::tarvos::pos::domain;
namespace wire = ::tarvos::pos::domain::wire;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimSpace;
using ::platform::clock::TimePoint;
using ::tarvos::platform::logging::MaskID;
using detail::Refuse;
using domain::order::Order;
using domain::order::OrderLine;

namespace {

// Fixed code placed in the payload beside the operator's free-text reason. It is part of the
// event's data, so changing it changes what readers of the event receive.
inline constexpr std::string_view kWriteOffReasonCode = "reopened_order_line_void";

// The order and line as read inside the transaction, both owned by value. Callers move the line
// out and go on using the order for its restaurant, shift and id.
struct LineInOrder {
  Order order;
  OrderLine line;
};

// The shared start inside the transaction: idempotency, gate, the order's
// editability, and an active line of that order.
Result<LineInOrder> BeginLineChange(const Context& tx_ctx, OrderPorts& repo, const shared::CommandMeta& meta,
                                    std::string_view permission, std::string_view order_id, std::string_view line_id,
                                    std::string_view not_active) {
  // The gate runs before any order or line is read, so a command it refuses ends here with the
  // gate's own error.
  if (auto gate = detail::BeginCommand(tx_ctx, repo, meta, permission); !gate) return std::unexpected(gate.error());
  auto order = detail::EnsureEditableOrder(tx_ctx, repo, order_id, meta.device_id);
  if (!order) return std::unexpected(order.error());
  // The line is looked up by its id alone, so finding it says nothing about which order it sits
  // on. The next check ties it to the order that passed the editability test; without it, an
  // editable order's id could be paired with a line from another order.
  auto line = repo.orders.GetOrderLine(tx_ctx, line_id);
  if (!line) return std::unexpected(line.error());
  if (line->order_id != order->id) return Refuse(domain::ErrInvariantViolation, "order line does not belong to order");
  // A line that has been voided fails here, so a second void cannot produce a second write-off.
  // The caller supplies the message, which lets each operation name what was refused.
  if (line->status != domain::order::kOrderLineStatusActive) return Refuse(domain::ErrInvariantViolation, not_active);
  return LineInOrder{std::move(*order), std::move(*line)};
}

// Absent, empty and whitespace-only values all count as not present, so a stored blank id is
// treated like a missing one.
bool Present(const std::optional<std::string>& value) { return value && !IsBlank(*value); }

// The write-off event's data for a line voided on a reopened order: the goods
// leave the restaurant's default warehouse. Nothing is stored on the node.
Result<wire::Json> ReopenedOrderLineWriteOff(const Context& tx_ctx, OrderPorts& repo,
                                             const ::platform::idgen::Generator& ids, const Order& order,
                                             const OrderLine& line, std::string_view reason, TimePoint now) {
  // The caller comes here when either origin id is present, but the payload carries both. An order
  // with only one of them is refused, which also makes the two dereferences further down valid.
  if (!Present(order.reversed_from_order_id) || !Present(order.reversal_operation_id)) {
    return Refuse(domain::ErrInvariantViolation, "reopened order reversal origin is required");
  }
  // The shift is read for its local business date, which goes into the payload next to the exact
  // time of the write-off.
  auto shift = repo.shifts.GetShift(tx_ctx, order.shift_id);
  if (!shift) return std::unexpected(shift.error());
  auto warehouse = repo.inventory.GetDefaultWarehouseReference(tx_ctx, order.restaurant_id);
  // Any failure of this lookup is reported as an invariant violation with this message; the
  // repository's own error is dropped, unlike the shift and catalog lookups around it.
  if (!warehouse) {
    return Refuse(domain::ErrInvariantViolation, "default warehouse is required for reopened order write-off");
  }
  auto item = repo.catalog.GetCatalogItem(tx_ctx, line.catalog_item_id);
  if (!item) return std::unexpected(item.error());
  // A write-off needs an amount and a unit to be meaningful, so a blank base unit or a quantity of
  // zero or less stops the void as a whole.
  if (IsBlank(item->base_unit) || line.quantity <= 0) {
    return Refuse(domain::ErrInvariantViolation, "reopened order line inventory quantity and unit are required");
  }
  wire::Json payload = wire::Json::object();
  wire::Put(payload, "write_off_id", ids.NewID());
  wire::Put(payload, "restaurant_id", order.restaurant_id);
  wire::Put(payload, "warehouse_id", warehouse->id);
  wire::Put(payload, "reopened_order_id", order.id);
  wire::Put(payload, "order_line_id", line.id);
  wire::Put(payload, "catalog_item_id", line.catalog_item_id);
  // The quantity travels as decimal text, not as a JSON number: 3 portions become "3". The unit
  // beside it is the catalog item's base unit.
  wire::Put(payload, "quantity", std::to_string(line.quantity));
  wire::Put(payload, "unit_code", item->base_unit);
  wire::Put(payload, "reason", reason);
  wire::Put(payload, "reason_code", kWriteOffReasonCode);
  wire::Put(payload, "business_date_local", shift->business_date_local);
  wire::Put(payload, "reversal_operation_id", *order.reversal_operation_id);
  wire::Put(payload, "reversed_from_order_id", *order.reversed_from_order_id);
  // The caller passes the same instant it stores as the line's update time, so the two agree.
  wire::Put(payload, "written_off_at", now);
  return payload;
}

}  // namespace

Result<OrderLine> Service::ChangeOrderLineQuantity(const Context& ctx, ChangeOrderLineQuantityCommand command) {
  // Metadata is prepared first because the audit record and the transaction both use it. A command
  // refused here or by the field check below returns before any audit attempt is recorded.
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // Zero is refused as well as negative numbers, so a line cannot be emptied through a quantity
  // change; taking it off the order goes through VoidOrderLine.
  if (IsBlank(command.order_id) || IsBlank(command.line_id) || command.quantity <= 0) {
    return Refuse(domain::ErrInvalidOperation, "order_id, line_id and positive quantity are required");
  }
  const auto now = clock_.Now();
  shared::Audit audit = detail::OrderAudit("order_line.change_quantity", "order_line", "write", command.meta);
  audit.data_object_id = command.line_id;
  shared::AuditAttempt("order line quantity change requested",
                       {{"order_id", MaskID(command.order_id)}, {"quantity", command.quantity}}, audit);

  // Declared outside the lambda so the changed line outlives the transaction. It may already be
  // filled when a later step fails, so the status, not this optional, decides whether there is a
  // result.
  std::optional<OrderLine> changed;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto start = BeginLineChange(tx_ctx, repo_, command.meta, kChangeLinePermission, command.order_id,
                                 command.line_id, "cannot change non-active order line");
    if (!start) return std::unexpected(start.error());
    // Only the line is moved out of start; start->order stays intact and is used below for the
    // stop list check and the event.
    OrderLine& line = changed.emplace(std::move(start->line));
    auto item = repo_.catalog.GetCatalogItem(tx_ctx, line.catalog_item_id);
    if (!item) return std::unexpected(item.error());
    // Only the requested quantity matters here, not the stored one: 1 passes for such an item and
    // 2 is refused, even if the line already holds more.
    if (item->single_unit_per_line && command.quantity > 1) {
      return Refuse(domain::ErrInvalidOperation, "quantity cannot exceed 1 for single-unit-per-line item");
    }
    // Fewer portions never meet the stop list: they are already sold.
    if (command.quantity > line.quantity) {
      if (auto available = detail::EnsureSaleAvailable(tx_ctx, repo_, start->order.restaurant_id,
                                                      line.catalog_item_id);
          !available) {
        return available;
      }
    }
    // The total is worked out afresh from the line's own unit price and stored modifiers, not from
    // the catalog item read above. The line's fields are touched only once this has succeeded.
    auto total = detail::LineTotal(line.unit_price, command.quantity, line.modifiers);
    if (!total) return std::unexpected(total.error());
    line.quantity = command.quantity;
    line.total_price = *total;
    line.updated_at = now;
    if (auto stored = repo_.orders.UpdateOrderLine(tx_ctx, line); !stored) return stored;
    const Order& o = start->order;
    // The event carries the line as it stands after the change and is written in the same
    // transaction, so a failure here fails the whole command.
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {o.restaurant_id, o.shift_id, "Order", o.id, "OrderLineQuantityChanged",
                                    line.ToJSON()});
  });

  // Recorded after the transaction has ended and before the error check, so that refused and
  // failed commands get an outcome too.
  shared::AuditOutcome("order line quantity change completed",
                       {{"order_id", MaskID(command.order_id)}, {"quantity", command.quantity}}, audit,
                       detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*changed);
}

Result<OrderLine> Service::UpdateOrderLineModifiers(const Context& ctx, UpdateOrderLineModifiersCommand command) {
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (IsBlank(command.order_id) || IsBlank(command.line_id)) {
    return Refuse(domain::ErrInvalidOperation, "order_id and line_id are required");
  }
  const auto now = clock_.Now();
  const auto selected = static_cast<int64_t>(command.selected_modifiers.size());
  shared::Audit audit = detail::OrderAudit("order_line.update_modifiers", "order_line", "write", command.meta);
  audit.data_object_id = command.line_id;
  shared::AuditAttempt("order line modifiers update requested",
                       {{"order_id", MaskID(command.order_id)}, {"selected_modifier_count", selected}}, audit);

  std::optional<OrderLine> changed;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto start = BeginLineChange(tx_ctx, repo_, command.meta, kChangeLinePermission, command.order_id,
                                 command.line_id, "cannot update modifiers for non-active order line");
    if (!start) return std::unexpected(start.error());
    OrderLine& line = changed.emplace(std::move(start->line));
    auto priced = detail::BuildSelectedModifiers(tx_ctx, repo_, command.selected_modifiers);
    if (!priced) return std::unexpected(priced.error());
    // The selection is checked against the menu item of the stored line, not against anything the
    // command claims about it.
    if (auto fits = detail::ValidateSelectedModifiers(tx_ctx, repo_, line.menu_item_id, priced->modifiers);
        !fits) {
      return fits;
    }
    // The whole set is replaced, so each modifier gets a new id even if the same choice was there
    // before. Ids and the line reference must be set before the list is stored and copied into the
    // event.
    for (auto& m : priced->modifiers) {
      m.id = ids_.NewID();
      m.order_line_id = line.id;
    }
    // The quantity stays as stored; only the modifiers' part of the total changes.
    auto total = detail::LineTotal(line.unit_price, line.quantity, priced->total);
    if (!total) return std::unexpected(total.error());
    // This empties priced->modifiers, so the store call and the event below read the list from the
    // line.
    line.modifiers = std::move(priced->modifiers);
    line.total_price = *total;
    line.updated_at = now;
    if (auto stored = repo_.orders.UpdateOrderLine(tx_ctx, line); !stored) return stored;
    // The line and its modifiers are stored by separate calls; the shared transaction keeps the
    // new total and the new modifier set together.
    if (auto replaced = repo_.orders.ReplaceOrderLineModifiers(tx_ctx, line.id, line.modifiers); !replaced) {
      return replaced;
    }
    const Order& o = start->order;
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {o.restaurant_id, o.shift_id, "Order", o.id, "OrderLineModifiersUpdated",
                                    line.ToJSON()});
  });

  shared::AuditOutcome("order line modifiers update completed",
                       {{"order_id", MaskID(command.order_id)}, {"selected_modifier_count", selected}}, audit,
                       detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*changed);
}

Result<OrderLine> Service::UpdateOrderLineDetails(const Context& ctx, UpdateOrderLineDetailsCommand command) {
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (IsBlank(command.order_id) || IsBlank(command.line_id)) {
    return Refuse(domain::ErrInvalidOperation, "order_id and line_id are required");
  }
  const auto now = clock_.Now();
  const std::optional<std::string> course = TrimmedOrAbsent(command.course);
  const std::optional<std::string> comment = TrimmedOrAbsent(command.comment);
  shared::Audit audit = detail::OrderAudit("order_line.update_details", "order_line", "write", command.meta);
  audit.data_object_id = command.line_id;
  shared::AuditAttempt("order line details update requested",
                       {{"order_id", MaskID(command.order_id)},
                        {"course_provided", course.has_value()},
                        {"comment_provided", comment.has_value()}},
                       audit);

  std::optional<OrderLine> changed;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto start = BeginLineChange(tx_ctx, repo_, command.meta, kChangeLinePermission, command.order_id,
                                 command.line_id, "cannot update non-active order line");
    if (!start) return std::unexpected(start.error());
    OrderLine& line = changed.emplace(std::move(start->line));
    // Both fields are overwritten without a check for presence, so a command that gives only a
    // course clears the stored comment, and the reverse.
    line.course = course;
    line.comment = comment;
    line.updated_at = now;
    if (auto stored = repo_.orders.UpdateOrderLineDetails(tx_ctx, line); !stored) return stored;
    // The kitchen screens show the same course and comment; a service line
    // has no ticket, which the store treats as no error.
    if (auto copied = repo_.kitchen.UpdateKitchenTicketLineDetails(tx_ctx, line.id, course, comment,
                                                                   ::platform::clock::FormatRFC3339(now));
        !copied) {
      return copied;
    }
    const Order& o = start->order;
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {o.restaurant_id, o.shift_id, "Order", o.id, "OrderLineDetailsUpdated",
                                    line.ToJSON()});
  });

  shared::AuditOutcome("order line details update completed", {{"order_id", MaskID(command.order_id)}}, audit,
                       detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*changed);
}

Result<OrderLine> Service::VoidOrderLine(const Context& ctx, VoidOrderLineCommand command) {
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (IsBlank(command.order_id) || IsBlank(command.line_id)) {
    return Refuse(domain::ErrInvalidOperation, "order_id and line_id are required");
  }
  const auto now = clock_.Now();
  // Trimmed once up front, so a reason made of spaces counts as missing in the audit, the
  // reopened-order check and the event.
  const std::string reason(TrimSpace(command.reason));
  shared::Audit audit = detail::OrderAudit("order_line.void", "order_line", "write", command.meta);
  audit.data_object_id = command.line_id;
  const shared::Attrs attrs = {{"order_id", MaskID(command.order_id)}, {"reason_provided", !reason.empty()}};
  shared::AuditAttempt("order line void requested", attrs, audit);

  std::optional<OrderLine> voided;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Voiding asks for its own permission, separate from the one shared by the three change
    // operations.
    auto start = BeginLineChange(tx_ctx, repo_, command.meta, kVoidLinePermission, command.order_id,
                                 command.line_id, "cannot void non-active order line");
    if (!start) return std::unexpected(start.error());
    const Order& o = start->order;
    OrderLine& line = voided.emplace(std::move(start->line));

    // Either origin id marks a reopened order; the write-off then needs both.
    std::optional<wire::Json> write_off;
    // With just one id set, the branch is still taken and the payload builder then refuses the
    // void, so a half-recorded origin never passes as an ordinary order.
    if (Present(o.reversed_from_order_id) || Present(o.reversal_operation_id)) {
      if (reason.empty()) {
        return Refuse(domain::ErrInvalidOperation, "reason is required when voiding a reopened order line");
      }
      // Built before the line is altered or stored: a missing warehouse, unit or origin id ends
      // the command ahead of those writes.
      auto payload = ReopenedOrderLineWriteOff(tx_ctx, repo_, ids_, o, line, reason, now);
      if (!payload) return std::unexpected(payload.error());
      write_off = std::move(*payload);
    }

    // Only status and update time change; quantity, price and modifiers stay on the voided line
    // and go out with the event.
    line.status = std::string(domain::order::kOrderLineStatusVoided);
    line.updated_at = now;
    if (auto stored = repo_.orders.UpdateOrderLine(tx_ctx, line); !stored) return stored;
    wire::Json payload = wire::Json::object();
    // Here the line is nested under its own key to leave room for the reason, while the other line
    // events send the line itself as the payload.
    wire::Put(payload, "line", line);
    wire::PutOmitEmpty(payload, "reason", reason);
    if (auto written = detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                               {o.restaurant_id, o.shift_id, "Order", o.id, "OrderLineVoided",
                                                std::move(payload)});
        !written) {
      return written;
    }
    // A line on an ordinary order is done after the void event; a reopened order gets a second
    // event, written after the first.
    if (!write_off) return {};
    // This event is filed under the line's id rather than the order's; the order is named inside
    // the payload as reopened_order_id.
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {o.restaurant_id, o.shift_id, "OrderLineWriteOff", line.id,
                                    "ReopenedOrderLineWrittenOff", std::move(*write_off)});
  });

  shared::AuditLifecycleOutcome("order line void completed", attrs, audit, detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*voided);
}

}  // namespace tarvos::pos::app::order
