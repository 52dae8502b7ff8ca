// Ports of orders with their lines and modifiers and the closed-order list,
// and of the order-level discounts and surcharges (kept apart: another store
// owns those tables).
#pragma once

#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/pricing/adjustment.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace order = ::tarvos::pos::domain::order;
namespace pricing = ::tarvos::pos::domain::pricing;

// Orders are read without lines, amounts or check (Sales loads those); lines
// are read with their modifiers.
class OrderRepository {
 public:
  virtual ~OrderRepository() = default;
  virtual Status CreateOrder(const Context& ctx, const order::Order& o) = 0;
  virtual Result<order::Order> GetOrder(const Context& ctx, std::string_view id) = 0;
  // The newest "open" or "locked" order at the table.
  virtual Result<order::Order> GetActiveOrderByDeviceAndTable(const Context& ctx, std::string_view device_id,
                                                              std::string_view table_id) = 0;
  virtual Result<std::vector<order::Order>> ListActiveOrdersByRestaurantAndHall(const Context& ctx,
                                                                                std::string_view restaurant_id,
                                                                                std::string_view hall_id) = 0;
  virtual Result<std::vector<order::Order>> ListActiveOrdersByRestaurantAndTable(const Context& ctx,
                                                                                 std::string_view restaurant_id,
                                                                                 std::string_view table_id) = 0;

  // Each writes the record's status and times; the caller owns the
  // transition, and an unknown id changes nothing without an error.
  virtual Status UpdateOrderOpen(const Context& ctx, const order::Order& o) = 0;
  virtual Status UpdateOrderLocked(const Context& ctx, const order::Order& o) = 0;
  virtual Status UpdateOrderClosed(const Context& ctx, const order::Order& o) = 0;
  virtual Status UpdateOrderCancelled(const Context& ctx, const order::Order& o) = 0;

  // Writes the line alone; its modifiers follow one by one.
  virtual Status CreateOrderLine(const Context& ctx, const order::OrderLine& line) = 0;
  virtual Result<order::OrderLine> GetOrderLine(const Context& ctx, std::string_view id) = 0;
  virtual Result<std::vector<order::OrderLine>> ListOrderLines(const Context& ctx, std::string_view order_id) = 0;
  // Quantity, total and status; ErrNotFound when no line has the id.
  virtual Status UpdateOrderLine(const Context& ctx, const order::OrderLine& line) = 0;
  // Course and comment; ErrNotFound when no line has the id.
  virtual Status UpdateOrderLineDetails(const Context& ctx, const order::OrderLine& line) = 0;
  virtual Status CreateOrderLineModifier(const Context& ctx, const order::LineModifier& modifier) = 0;
  // Atomic only inside the caller's transaction.
  virtual Status ReplaceOrderLineModifiers(const Context& ctx, std::string_view order_line_id,
                                           const std::vector<order::LineModifier>& modifiers) = 0;

  // Closed orders newest closing first, each with its check and the payments
  // of its latest precheck.
  virtual Result<std::vector<order::OrderSummary>> ListClosedOrders(const Context& ctx,
                                                                    const order::ClosedOrderListQuery& query) = 0;
};

class OrderAdjustmentRepository {
 public:
  virtual ~OrderAdjustmentRepository() = default;
  virtual Status CreateOrderDiscount(const Context& ctx, const pricing::OrderDiscount& discount) = 0;
  virtual Result<std::vector<pricing::OrderDiscount>> ListOrderDiscounts(const Context& ctx,
                                                                         std::string_view order_id) = 0;
  virtual Status CreateOrderSurcharge(const Context& ctx, const pricing::OrderSurcharge& surcharge) = 0;
  virtual Result<std::vector<pricing::OrderSurcharge>> ListOrderSurcharges(const Context& ctx,
                                                                           std::string_view order_id) = 0;
};

}  // namespace tarvos::pos::ports
