/*
 * Holds the work that surrounds an order change: metadata is prepared before the transaction, then
 * inside it the command id is checked for a repeat, the operator is gated and, after the change
 * itself, one event goes to the outbox. The order checks and reads in between use the same ports
 * and answer with a value or an error that the caller passes on. Nothing is remembered between
 * calls, so the context handed in is what ties each read and write to the caller's transaction.
 */
#include "tarvos/internal/pos/app/order/pipeline.h"

#include <utility>

#include "tarvos/internal/pos/app/order/service.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::order::detail {

namespace domain = ::tarvos::pos::domain;
using domain::order::Order;

shared::Audit OrderAudit(std::string_view action, std::string_view data_object, std::string_view direction,
                         const shared::CommandMeta& meta) {
  return shared::Audit{std::string(kAuditOperation), std::string(action), std::string(data_object), "",
                       std::string(direction), meta};
}

// The caller's own object is changed, so audit records and device comparisons made afterwards use
// the normalised ids; call this before copying the metadata anywhere.
Status PrepareWriteMeta(shared::CommandMeta& meta) {
  shared::NormalizeDeviceMeta(meta);
  return shared::ValidateWriteMeta(meta);
}

Result<std::optional<shared::OperatorContext>> BeginCommand(const Context& tx_ctx, OrderPorts& repo,
                                                            const shared::CommandMeta& meta,
                                                            std::string_view permission) {
  // The repeat check comes before the gate, so a command id that was already processed is answered
  // as such whatever the operator's permissions are now.
  if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo.outbox, meta.command_id); !fresh) {
    return std::unexpected(fresh.error());
  }
  return shared::EnsureOperatorSession(tx_ctx, repo.staff, meta, {std::string(permission)});
}

Result<shared::OperatorContext> RequireOperator(std::optional<shared::OperatorContext> op) {
  // An empty optional is a successful gate result, not a failure, so it has to be turned into a
  // refusal here before anything reads the employee.
  if (!op) return Refuse(domain::ErrForbidden, "orders are served to an operator session only");
  return std::move(*op);
}

Status WriteOrderEvent(const Context& tx_ctx, OrderPorts& repo, const ::platform::idgen::Generator& ids,
                       const ::platform::clock::Clock& clock, const shared::CommandMeta& meta,
                       OrderEvent event) {
  shared::OutboxWrite write;
  write.meta = meta;
  write.restaurant_id = std::move(event.restaurant_id);
  write.shift_id = std::move(event.shift_id);
  write.aggregate_type = std::move(event.aggregate_type);
  write.aggregate_id = std::move(event.aggregate_id);
  write.event_type = std::move(event.event_type);
  write.payload = std::move(event.payload);
  return shared::WriteOutbox(tx_ctx, repo.outbox, repo.events, ids, clock, std::move(write));
}

Result<Order> HydrateOrder(const Context& ctx, OrderPorts& repo, std::string_view order_id) {
  auto order = repo.orders.GetOrder(ctx, order_id);
  if (!order) return order;
  auto lines = repo.orders.ListOrderLines(ctx, order->id);
  if (!lines) return std::unexpected(lines.error());
  order->lines = std::move(*lines);
  // Priced amounts belong to the pricing calculation; here they stay 0.
  order->discount_total = order->surcharge_total = order->tax_total = 0;
  // Totals are computed from the order's own fields, so the lines must be attached and the priced
  // amounts zeroed first.
  order->ComputeTotals();
  auto check = repo.checks.GetCheckByOrder(ctx, order->id);
  if (check) {
    order->check = std::move(*check);
  } else if (!check.error().Is(domain::ErrNotFound)) {
    // A missing check is normal for an order not yet billed; any other error fails the read, so
    // that a storage fault is not shown as an order without a check.
    return std::unexpected(check.error());
  }
  return order;
}

Status EnsureOpenOrderPolicy(const Context& ctx, OrderPorts& repo, std::string_view restaurant_id,
                             std::string_view table_id) {
  auto settings = repo.restaurants.GetPOSBehaviorSettings(ctx, restaurant_id);
  if (!settings) return std::unexpected(settings.error());
  // Checked on every creation: a bad stored limit stops the whole restaurant
  // rather than letting tables fill up without bound.
  if (settings->max_open_orders < kMinOpenOrdersLimit || settings->max_open_orders > kMaxOpenOrdersLimit) {
    return Refuse(domain::ErrInvalidOperation, "max_open_orders must be between 1 and 5");
  }
  auto active = repo.orders.ListActiveOrdersByRestaurantAndTable(ctx, restaurant_id, table_id);
  if (!active) return std::unexpected(active.error());
  const auto count = static_cast<int64_t>(active->size());
  // With multiple orders switched off, one active order is enough to refuse, even when
  // max_open_orders is 5.
  if (!settings->allow_multiple_orders_per_table && count > 0) {
    return Refuse(domain::ErrInvariantViolation, "open order already exists for table");
  }
  // The count does not include the order about to be opened, hence >=. With a limit of 3, counts 0
  // to 2 pass and 3 is refused.
  if (count >= settings->max_open_orders) return Refuse(domain::ErrInvariantViolation, "max_open_orders reached");
  return {};
}

Result<Order> EnsureEditableOrder(const Context& ctx, OrderPorts& repo, std::string_view order_id,
                                  std::string_view device_id) {
  auto order = repo.orders.GetOrder(ctx, order_id);
  if (!order) return order;
  if (order->device_id != device_id) {
    return Refuse(domain::ErrInvariantViolation, "order device does not match command device");
  }
  if (order->status != domain::order::kOrderStatusOpen) {
    return Refuse(domain::ErrInvariantViolation, "cannot change non-open order");
  }
  auto precheck = repo.prechecks.GetActivePrecheckByOrder(ctx, order->id);
  // The test reads backwards: finding a precheck is the refusal, ErrNotFound is the one outcome
  // that lets the order through, and other errors are passed on because they leave the question
  // open.
  if (precheck) return Refuse(domain::ErrInvariantViolation, "cannot change order with active precheck");
  if (!precheck.error().Is(domain::ErrNotFound)) return std::unexpected(precheck.error());
  return order;
}

}  // namespace tarvos::pos::app::order::detail
