// Orders store: sale orders, their lines and each line's modifiers, and the
// closed-order list. Plain statements: statuses, prices and times arrive
// decided by Sales and are stored as they are. Stateless beyond the handle;
// thread-safe as the handle is.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/order.h"

namespace tarvos::pos::infra::sqlite {

class OrderStore : public ports::OrderRepository, protected StoreBase {
 public:
  // payments serves the closed-order list (the payments of each listed
  // check); it is only called, never during construction, and must outlive
  // the store.
  OrderStore(::platform::sqlite::Database& db, ports::PaymentRepository& payments)
      : StoreBase(db), payments_(payments) {}

  // closed_at and cancelled_at are never written here: only the status
  // writes set them.
  ::platform::Status CreateOrder(const Context& ctx, const domain::order::Order& o) override;
  ::platform::Result<domain::order::Order> GetOrder(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::order::Order> GetActiveOrderByDeviceAndTable(const Context& ctx,
                                                                         std::string_view device_id,
                                                                         std::string_view table_id) override;
  // Orders whose table row is missing are left out.
  ::platform::Result<std::vector<domain::order::Order>> ListActiveOrdersByRestaurantAndHall(
      const Context& ctx, std::string_view restaurant_id, std::string_view hall_id) override;
  ::platform::Result<std::vector<domain::order::Order>> ListActiveOrdersByRestaurantAndTable(
      const Context& ctx, std::string_view restaurant_id, std::string_view table_id) override;

  ::platform::Status UpdateOrderOpen(const Context& ctx, const domain::order::Order& o) override;
  ::platform::Status UpdateOrderLocked(const Context& ctx, const domain::order::Order& o) override;
  ::platform::Status UpdateOrderClosed(const Context& ctx, const domain::order::Order& o) override;
  ::platform::Status UpdateOrderCancelled(const Context& ctx, const domain::order::Order& o) override;

  ::platform::Status CreateOrderLine(const Context& ctx, const domain::order::OrderLine& line) override;
  ::platform::Result<domain::order::OrderLine> GetOrderLine(const Context& ctx, std::string_view id) override;
  ::platform::Result<std::vector<domain::order::OrderLine>> ListOrderLines(const Context& ctx,
                                                                          std::string_view order_id) override;
  ::platform::Status UpdateOrderLine(const Context& ctx, const domain::order::OrderLine& line) override;
  ::platform::Status UpdateOrderLineDetails(const Context& ctx, const domain::order::OrderLine& line) override;
  ::platform::Status CreateOrderLineModifier(const Context& ctx, const domain::order::LineModifier& modifier) override;
  ::platform::Status ReplaceOrderLineModifiers(const Context& ctx, std::string_view order_line_id,
                                               const std::vector<domain::order::LineModifier>& modifiers) override;

  // Errors come back as the engine reports them: these are reads, so no
  // sentinel mapping applies.
  ::platform::Result<std::vector<domain::order::OrderSummary>> ListClosedOrders(
      const Context& ctx, const domain::order::ClosedOrderListQuery& query) override;

 private:
  ::platform::Result<std::vector<domain::order::Order>> ListOrders(
      const Context& ctx, std::string_view sql, std::initializer_list<::platform::sqlite::Arg> args);
  ::platform::Result<std::vector<domain::order::LineModifier>> ListOrderLineModifiers(const Context& ctx,
                                                                                     std::string_view line_id);

  ports::PaymentRepository& payments_;
};

}  // namespace tarvos::pos::infra::sqlite
