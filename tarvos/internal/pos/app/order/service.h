// The order service: opens an order on a table (or as a direct sale on the
// default table of the device's sales point) under the restaurant's
// open-order policy, reads orders with their lines and check, and closes a
// fully paid order. Line operations are members too, each in its own source
// file over the shared command steps of pipeline.h. Called by the facade.
// Keeps no state; safe to share between threads (writes serialise on the
// store's transaction).
#pragma once

#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/order/commands.h"
#include "tarvos/internal/pos/app/order/line_change_commands.h"
#include "tarvos/internal/pos/app/order/line_commands.h"
#include "tarvos/internal/pos/app/order/ports.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/sync/pos_behavior_settings.h"

namespace tarvos::pos::app::order {

using ::platform::Context;
using ::platform::Result;
namespace domainorder = ::tarvos::pos::domain::order;

inline constexpr std::string_view kCreatePermission = "pos.order.create";
inline constexpr std::string_view kViewPermission = "pos.order.view";
inline constexpr std::string_view kClosePermission = "pos.order.close";

// The accepted range of a restaurant's max_open_orders.
inline constexpr int kMinOpenOrdersLimit = 1;
inline constexpr int kMaxOpenOrdersLimit = 5;

class Service {
 public:
  Service(OrderPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  // The new "open" order (event "OrderCreated"), without lines or totals.
  Result<domainorder::Order> CreateOrder(const Context& ctx, CreateOrderCommand command);
  // Closes an "open" order whose check is fully paid (event "OrderClosed").
  Result<domainorder::Order> CloseOrder(const Context& ctx, CloseOrderCommand command);

  // Operator reads ("pos.order.view"). Each answers orders of the operator's
  // restaurant only: an order of another restaurant is refused as forbidden.
  Result<domainorder::Order> GetOrderAsOperator(const Context& ctx, std::string_view order_id,
                                                shared::CommandMeta meta);
  // The newest active order of the command's device at the table.
  Result<domainorder::Order> GetCurrentOrderByTableAsOperator(const Context& ctx, std::string_view table_id,
                                                              shared::CommandMeta meta);
  // Active orders on the hall's tables, oldest opened first.
  Result<std::vector<domainorder::Order>> ListActiveOrdersByHallAsOperator(const Context& ctx,
                                                                           std::string_view hall_id,
                                                                           shared::CommandMeta meta);
  // Active orders on the default table of the sales point where the device's
  // cash session is open; empty when it has none.
  Result<std::vector<domainorder::Order>> ListActiveOrdersForCurrentSalesPointAsOperator(const Context& ctx,
                                                                                         shared::CommandMeta meta);
  // As stored (or the defaults), without the range check of the policy.
  Result<::tarvos::pos::domain::sync::POSBehaviorSettings> GetPOSBehaviorSettingsAsOperator(
      const Context& ctx, shared::CommandMeta meta);

  // Ungated reads for internal callers.
  Result<domainorder::Order> GetOrder(const Context& ctx, std::string_view order_id);
  Result<domainorder::Order> GetCurrentOrderByTable(const Context& ctx, std::string_view device_id,
                                                    std::string_view table_id);

  // Adding lines.
  static constexpr std::string_view kAddLinePermission = "pos.order.add_line";
  // A priced "active" line with its modifiers on an "open" order without an
  // issued precheck (event "OrderLineAdded"), plus its kitchen ticket unless
  // the item is a service. A stop-listed item or recipe component is refused
  // with ErrSaleUnavailable.
  Result<domainorder::OrderLine> AddOrderLine(const Context& ctx, AddOrderLineCommand command);

  // Changing lines.
  // The modifiers and the details have no permission of their own.
  static constexpr std::string_view kChangeLinePermission = "pos.order.change_quantity";
  static constexpr std::string_view kVoidLinePermission = "pos.order.void_line";
  // Each needs an "active" line of an "open" order of the command's device
  // without an issued precheck, and answers the changed line.
  // New quantity and total (event "OrderLineQuantityChanged"); an increase
  // meets the stop list, a decrease does not.
  Result<domainorder::OrderLine> ChangeOrderLineQuantity(const Context& ctx, ChangeOrderLineQuantityCommand command);
  // Replaces the modifiers and reprices the line (event
  // "OrderLineModifiersUpdated", kept on the node).
  Result<domainorder::OrderLine> UpdateOrderLineModifiers(const Context& ctx,
                                                          UpdateOrderLineModifiersCommand command);
  // Course and comment, copied to the line's kitchen tickets (event
  // "OrderLineDetailsUpdated", kept on the node).
  Result<domainorder::OrderLine> UpdateOrderLineDetails(const Context& ctx, UpdateOrderLineDetailsCommand command);
  // Marks the line "voided" (event "OrderLineVoided"). On a reopened order it
  // needs a reason and also reports the goods written off from the default
  // warehouse (event "ReopenedOrderLineWrittenOff").
  Result<domainorder::OrderLine> VoidOrderLine(const Context& ctx, VoidOrderLineCommand command);

 private:
  OrderPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::order
