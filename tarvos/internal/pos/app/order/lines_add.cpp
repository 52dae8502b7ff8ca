// AddOrderLine: one priced line with its modifiers on an open order, and its
// kitchen ticket routed to the workshop that cooks the item.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/order/line_rules.h"
#include "tarvos/internal/pos/app/order/pipeline.h"
#include "tarvos/internal/pos/app/order/service.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/floor/section.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"

namespace tarvos::pos::app::order {

namespace domain = ::tarvos::pos::domain;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using detail::Refuse;
using domain::order::Order;
using domain::order::OrderLine;

namespace {

// Where a ticket is sent: the name becomes its routing key and section_id its restaurant section.
struct KitchenStation {
  std::string section_id;
  std::string name;
};

// The first active kitchen workshop, in the store's section order, whose
// access tag is one of the item's tags; none is no error.
Result<std::optional<KitchenStation>> ResolveKitchenStation(const Context& ctx, OrderPorts& repo,
                                                            std::string_view restaurant_id,
                                                            std::string_view catalog_item_id) {
  auto tags = repo.catalog.ListCatalogItemTagIDs(ctx, catalog_item_id);
  if (!tags) return std::unexpected(tags.error());
  // Without tags no workshop can match, so the sections are not read.
  if (tags->empty()) return std::nullopt;
  auto sections = repo.floor.ListRestaurantSections(ctx, restaurant_id);
  if (!sections) return std::unexpected(sections.error());
  for (const auto& section : *sections) {
    if (section.mode != domain::floor::kSectionModeKitchenWorkshop || !section.is_active) continue;
    // The section's tag is trimmed, so a stored " tag-hot " still matches; the item's tags are
    // compared as they stand.
    const std::string_view tag = TrimSpace(section.access_tag_id);
    // A workshop with a blank tag takes no items, and skipping it keeps it from matching an empty
    // item tag.
    if (tag.empty()) continue;
    for (const auto& item_tag : *tags) {
      // Sections form the outer loop, so their order decides and not the order of the tags. An
      // item tagged for both Grill and Hot goes to whichever workshop the store lists first.
      if (item_tag == tag) return KitchenStation{section.id, section.name};
    }
  }
  return std::nullopt;
}

// Copies what the kitchen needs from the order, the line and the catalog item into a new ticket.
// Any error it returns makes the calling transaction fail, so a line is not kept without its
// ticket.
Status CreateLineTicket(const Context& ctx, OrderPorts& repo, const ::platform::idgen::Generator& ids,
                        const Order& order, const OrderLine& line, const domain::catalog::CatalogItem& item,
                        domain::wire::TimePoint now) {
  auto station = ResolveKitchenStation(ctx, repo, order.restaurant_id, line.catalog_item_id);
  if (!station) return std::unexpected(station.error());
  domain::kitchen::Ticket ticket;
  ticket.id = ids.NewID();
  ticket.restaurant_id = order.restaurant_id;
  ticket.device_id = order.device_id;
  ticket.shift_id = order.shift_id;
  ticket.order_id = order.id;
  ticket.order_line_id = line.id;
  ticket.table_name = order.table_name;
  ticket.menu_item_id = line.menu_item_id;
  ticket.catalog_item_id = line.catalog_item_id;
  ticket.name = line.name;
  // One ticket per line whatever its quantity: the kitchen reads the count.
  ticket.quantity = line.quantity;
  // The unit comes from the catalog item; the line built by AddOrderLine is given none.
  ticket.unit_code = item.base_unit;
  // The first dereference opens the Result and the second the optional. Without a matching
  // workshop both fields keep their defaults and the ticket is still created.
  if (*station) {
    ticket.station_routing_key = (*station)->name;
    ticket.restaurant_section_id = (*station)->section_id;
  }
  ticket.course = line.course;
  ticket.comment = line.comment;
  ticket.status = std::string(domain::kitchen::kTicketStatusNew);
  ticket.created_at = ticket.updated_at = now;
  return repo.kitchen.CreateKitchenTicket(ctx, ticket);
}

}  // namespace

// Checks the input, then does all reading, checking and writing in one transaction: order,
// precheck, menu item, stop list, pricing and group rules come first, then the line, its
// modifiers, its ticket and the event. Any refusal leaves the lambda with an error, so nothing of
// the command is stored.
Result<OrderLine> Service::AddOrderLine(const Context& ctx, AddOrderLineCommand command) {
  if (auto valid = detail::PrepareWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  // Refused before a transaction is opened or an order is read, so a zero quantity on an unknown
  // order reports the bad input.
  if (IsBlank(command.order_id) || IsBlank(command.menu_item_id) || command.quantity <= 0) {
    return Refuse(domain::ErrInvalidOperation, "order_id, menu_item_id and positive quantity are required");
  }
  // Taken once, so the line and its ticket carry the same timestamps.
  const auto now = clock_.Now();
  shared::Audit audit = detail::OrderAudit("order_line.add", "order_line", "write", command.meta);
  shared::AuditAttempt("order line add requested",
                       {{"order_id", command.order_id},
                        {"menu_item_id", MaskID(command.menu_item_id)},
                        {"quantity", command.quantity},
                        {"selected_modifier_count", static_cast<int64_t>(command.selected_modifiers.size())}},
                       audit);

  // Carries the line out of the lambda for the audit entry and the return value.
  std::optional<OrderLine> built;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    if (auto gate = detail::BeginCommand(tx_ctx, repo_, command.meta, kAddLinePermission); !gate) {
      return std::unexpected(gate.error());
    }
    auto order = repo_.orders.GetOrder(tx_ctx, command.order_id);
    if (!order) return std::unexpected(order.error());
    // Any device may add; only the line changes are bound to the order's device.
    if (order->status != domain::order::kOrderStatusOpen) {
      return Refuse(domain::ErrInvariantViolation, "cannot add line to non-open order");
    }
    // Here finding a precheck is the refusal and ErrNotFound is the way on. Other errors must
    // still go up, or a failed read would pass for an order without a precheck.
    auto precheck = repo_.prechecks.GetActivePrecheckByOrder(tx_ctx, order->id);
    if (precheck) return Refuse(domain::ErrInvariantViolation, "cannot change order with active precheck");
    if (!precheck.error().Is(domain::ErrNotFound)) return std::unexpected(precheck.error());

    auto item = repo_.menu.GetMenuItem(tx_ctx, command.menu_item_id);
    if (!item) return std::unexpected(item.error());
    if (!item->active) return Refuse(domain::ErrInvariantViolation, "menu item is archived");
    // The stop list is keyed by the catalog item, not by the menu item that sells it.
    if (auto available = detail::EnsureSaleAvailable(tx_ctx, repo_, order->restaurant_id, item->catalog_item_id);
        !available) {
      return available;
    }
    auto catalog_item = repo_.catalog.GetCatalogItem(tx_ctx, item->catalog_item_id);
    if (!catalog_item) return std::unexpected(catalog_item.error());
    // Needs the catalog item, which is also kept for the ticket's unit.
    if (catalog_item->single_unit_per_line && command.quantity > 1) {
      return Refuse(domain::ErrInvalidOperation, "quantity cannot exceed 1 for single-unit-per-line item");
    }
    // Pricing runs ahead of the group rules, so an unknown option or an amount out of range is
    // reported before a missing required group.
    auto selected = detail::BuildSelectedModifiers(tx_ctx, repo_, command.selected_modifiers);
    if (!selected) return std::unexpected(selected.error());
    // Modifiers are per line: they do not grow with the line's quantity.
    auto total = detail::LineTotal(item->price, command.quantity, selected->total);
    if (!total) return std::unexpected(total.error());

    // Name, price, currency and tax profile are copied from the menu item, so the line holds the
    // values it was sold with.
    OrderLine line;
    line.id = ids_.NewID();
    line.order_id = order->id;
    line.menu_item_id = item->id;
    line.catalog_item_id = item->catalog_item_id;
    line.category_id = item->category_id;
    line.tag_id = item->tag_id;
    line.name = item->name;
    line.quantity = command.quantity;
    line.unit_price = item->price;
    line.total_price = *total;
    line.currency_code = item->currency;
    line.tax_profile_id = item->tax_profile_id;
    line.status = std::string(domain::order::kOrderLineStatusActive);
    line.created_at = line.updated_at = now;
    // The built modifiers come without ids. They must get this line's id before they are stored,
    // since that is what ties them to it.
    for (auto& m : selected->modifiers) {
      m.id = ids_.NewID();
      m.order_line_id = line.id;
    }
    // The last check before the first write. It must stay ahead of the move below, which empties
    // the selection.
    if (auto valid = detail::ValidateSelectedModifiers(tx_ctx, repo_, item->id, selected->modifiers); !valid) {
      return valid;
    }
    line.modifiers = std::move(selected->modifiers);

    // The line goes in before the modifiers that refer to its id.
    if (auto stored = repo_.orders.CreateOrderLine(tx_ctx, line); !stored) return stored;
    for (const auto& m : line.modifiers) {
      if (auto stored = repo_.orders.CreateOrderLineModifier(tx_ctx, m); !stored) return stored;
    }
    // Only an exact "service" skips the kitchen; an untyped item is cooked.
    if (item->item_type != domain::catalog::kCatalogItemTypeService) {
      if (auto ticket = CreateLineTicket(tx_ctx, repo_, ids_, *order, line, *catalog_item, now); !ticket) {
        return ticket;
      }
    }
    built = line;
    // The event is written in the same transaction as the line, so the two are kept or dropped
    // together. Its aggregate is the order, while the payload is the new line.
    return detail::WriteOrderEvent(tx_ctx, repo_, ids_, clock_, command.meta,
                                   {order->restaurant_id, order->shift_id, "Order", order->id, "OrderLineAdded",
                                    line.ToJSON()});
  });

  // On an early refusal there is no line, and the audit entry keeps no object id from here.
  if (built) audit.data_object_id = built->id;
  // Logged for success and failure alike, after the transaction has ended, so it reports the final
  // outcome.
  shared::AuditOutcome("order line add completed",
                       {{"order_id", command.order_id},
                        {"menu_item_id", MaskID(command.menu_item_id)},
                        {"quantity", command.quantity}},
                       audit, detail::ErrorOf(st));
  // The status decides and not built, which is already set when the event write can still fail.
  if (!st) return std::unexpected(st.error());
  // built holds a line here, because the lambda's one successful exit comes after it is set.
  return std::move(*built);
}

}  // namespace tarvos::pos::app::order
