// The order service's reads: gated operator reads and the ungated ones the
// facade uses. They run without a transaction, statement by statement.
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/order/pipeline.h"
#include "tarvos/internal/pos/app/order/service.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::order {

namespace domain = ::tarvos::pos::domain;
using ::platform::Error;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using detail::Refuse;
using domain::order::Order;

namespace {

// Reads skip the repeat check and the write validation that commands go through; asking twice
// changes nothing. The operator returned here supplies the restaurant that the reads are limited
// to.
Result<shared::OperatorContext> GateRead(const Context& ctx, OrderPorts& repo, const shared::CommandMeta& meta) {
  auto op = shared::EnsureOperatorSession(ctx, repo.staff, meta, {std::string(kViewPermission)});
  if (!op) return std::unexpected(op.error());
  return detail::RequireOperator(std::move(*op));
}

// An order id or table id comes from the caller: only orders of the
// operator's own restaurant are answered.
::platform::Status EnsureOperatorRestaurant(const Order& order, const shared::OperatorContext& op) {
  if (order.restaurant_id != op.employee.restaurant_id) {
    return Refuse(domain::ErrForbidden, "order is outside operator restaurant");
  }
  return {};
}

// Hydrates every listed order in list order; on failure failed_id names the
// order that could not be read.
Result<std::vector<Order>> HydrateAll(const Context& ctx, OrderPorts& repo, const std::vector<Order>& listed,
                                      std::string& failed_id) {
  // All or nothing: one order that fails to load fails the whole list. Each order is read again by
  // id together with its lines and check, so 10 listed orders cost 30 further port calls. With no
  // transaction around them, an order may have changed since it was listed.
  std::vector<Order> out;
  out.reserve(listed.size());
  for (const auto& o : listed) {
    auto full = detail::HydrateOrder(ctx, repo, o.id);
    if (!full) {
      // Written on failure only. The callers pass their audit record's data_object_id, so the
      // failed outcome names the order at fault while a successful list leaves it as it was.
      failed_id = o.id;
      return std::unexpected(full.error());
    }
    out.push_back(std::move(*full));
  }
  return out;
}

}  // namespace

// No permission or restaurant is checked here; a caller acting for an operator needs
// GetOrderAsOperator.
Result<Order> Service::GetOrder(const Context& ctx, std::string_view order_id) {
  return detail::HydrateOrder(ctx, repo_, order_id);
}

Result<Order> Service::GetCurrentOrderByTable(const Context& ctx, std::string_view device_id,
                                              std::string_view table_id) {
  // The trimmed views still point into the caller's strings, which must live until the call
  // returns.
  device_id = TrimSpace(device_id);
  table_id = TrimSpace(table_id);
  if (device_id.empty() || table_id.empty()) {
    return Refuse(domain::ErrInvalidOperation, "device_id and table_id are required");
  }
  auto active = repo_.orders.GetActiveOrderByDeviceAndTable(ctx, device_id, table_id);
  if (!active) return active;
  // The first read only finds which order is current; the full order is then loaded by its id.
  // When there is no active order, the lookup's error has already been returned unchanged.
  return detail::HydrateOrder(ctx, repo_, active->id);
}

Result<Order> Service::GetOrderAsOperator(const Context& ctx, std::string_view order_id, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  shared::Audit audit = detail::OrderAudit("order.read", "order", "read", meta);
  // Set before the gate, so a denied read also records which order was asked for.
  audit.data_object_id = std::string(order_id);
  shared::AuditTrace("order read requested", {}, audit);
  auto op = GateRead(ctx, repo_, meta);
  if (!op) {
    shared::AuditOutcome("order read denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  auto order = detail::HydrateOrder(ctx, repo_, order_id);
  if (order) {
    // Ownership can be judged only once the order is loaded. Overwriting the result with the error
    // drops the order, so neither its status nor its line count reaches the audit attributes
    // below.
    if (auto own = EnsureOperatorRestaurant(*order, *op); !own) order = std::unexpected(own.error());
  }
  shared::Attrs attrs;
  if (order) attrs = {{"order_status", order->status}, {"line_count", order->lines.size()}};
  shared::AuditOutcome("order read completed", std::move(attrs), audit,
                       order ? shared::MaybeError() : shared::MaybeError(order.error()));
  return order;
}

Result<Order> Service::GetCurrentOrderByTableAsOperator(const Context& ctx, std::string_view table_id,
                                                        shared::CommandMeta meta) {
  // Normalising comes first because the device id is used twice: in the audit record and later as
  // the key of the lookup.
  shared::NormalizeDeviceMeta(meta);
  shared::Audit audit = detail::OrderAudit("order.read_by_table", "order", "read", meta);
  // The masked form is for the audit attributes alone; the lookup needs the real id.
  const std::string masked = MaskID(table_id);
  shared::AuditTrace("order read by table requested", {{"table_id", masked}}, audit);
  auto op = GateRead(ctx, repo_, meta);
  if (!op) {
    shared::AuditOutcome("order read by table denied", {{"table_id", masked}}, audit, op.error());
    return std::unexpected(op.error());
  }
  // Blank ids are refused inside this call, after the gate, so such a request is audited as a read
  // that ended in an error.
  auto order = GetCurrentOrderByTable(ctx, meta.device_id, table_id);
  if (order) {
    // Recorded before the ownership test, so a read refused for another restaurant's order still
    // names that order in the audit.
    audit.data_object_id = order->id;
    if (auto own = EnsureOperatorRestaurant(*order, *op); !own) order = std::unexpected(own.error());
  }
  shared::AuditOutcome("order read by table completed", {{"table_id", masked}}, audit,
                       order ? shared::MaybeError() : shared::MaybeError(order.error()));
  return order;
}

Result<std::vector<Order>> Service::ListActiveOrdersByHallAsOperator(const Context& ctx, std::string_view hall_id,
                                                                     shared::CommandMeta meta) {
  // Refused before the audit record exists, so a blank hall leaves no trace of a request.
  if (IsBlank(hall_id)) return Refuse(domain::ErrInvalidOperation, "hall_id is required");
  shared::NormalizeDeviceMeta(meta);
  shared::Audit audit = detail::OrderAudit("order.list_active_by_hall", "order", "read", meta);
  const std::string masked = MaskID(hall_id);
  shared::AuditTrace("active orders by hall requested", {{"hall_id", masked}}, audit);
  auto op = GateRead(ctx, repo_, meta);
  if (!op) {
    shared::AuditOutcome("active orders by hall denied", {{"hall_id", masked}}, audit, op.error());
    return std::unexpected(op.error());
  }
  // Captures the audit record by reference: an order id stored by HydrateAll after this point is
  // included when the failure is reported.
  auto failed = [&](Error err) -> Result<std::vector<Order>> {
    shared::AuditOutcome("active orders by hall read failed", {{"hall_id", masked}}, audit, err);
    return std::unexpected(std::move(err));
  };
  // Scoped to the operator's restaurant: a hall of another one lists nothing.
  auto listed = repo_.orders.ListActiveOrdersByRestaurantAndHall(ctx, op->employee.restaurant_id, hall_id);
  if (!listed) return failed(listed.error());
  // No ownership test per order is needed, since the listing was already limited to the operator's
  // restaurant.
  auto orders = HydrateAll(ctx, repo_, *listed, audit.data_object_id);
  if (!orders) return failed(orders.error());
  shared::AuditSuccess("active orders by hall read completed", {{"hall_id", masked}, {"order_count", orders->size()}},
                       audit);
  return orders;
}

Result<std::vector<Order>> Service::ListActiveOrdersForCurrentSalesPointAsOperator(const Context& ctx,
                                                                                   shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  shared::Audit audit = detail::OrderAudit("order.list_active_by_sales_point", "order", "read", meta);
  shared::AuditTrace("active orders by sales point requested", {}, audit);
  auto op = GateRead(ctx, repo_, meta);
  if (!op) {
    shared::AuditOutcome("active orders by sales point denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  auto failed = [&](Error err) -> Result<std::vector<Order>> {
    shared::AuditOutcome("active orders by sales point read failed", {}, audit, err);
    return std::unexpected(std::move(err));
  };
  // The cash session is found by device, not by operator, so the sales point follows the terminal
  // in use whoever is signed in.
  auto session = repo_.cash.GetOpenCashSessionByDevice(ctx, meta.device_id);
  if (!session) {
    // A device without an open till simply has no direct sales running.
    if (session.error().Is(domain::ErrNotFound)) return std::vector<Order>{};
    return failed(session.error());
  }
  auto sales_point = repo_.floor.GetSalesPoint(ctx, session->sales_point_id);
  if (!sales_point) return failed(sales_point.error());
  // Restaurant and table are both part of the filter: the table comes from the device's session
  // and the restaurant from the operator, so orders of another restaurant are not listed even if
  // the two disagree.
  auto listed = repo_.orders.ListActiveOrdersByRestaurantAndTable(ctx, op->employee.restaurant_id,
                                                                   sales_point->default_table_id);
  if (!listed) return failed(listed.error());
  auto orders = HydrateAll(ctx, repo_, *listed, audit.data_object_id);
  if (!orders) return failed(orders.error());
  shared::AuditSuccess("active orders by sales point read completed", {{"order_count", orders->size()}}, audit);
  return orders;
}

Result<::tarvos::pos::domain::sync::POSBehaviorSettings> Service::GetPOSBehaviorSettingsAsOperator(
    const Context& ctx, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  auto op = GateRead(ctx, repo_, meta);
  if (!op) return std::unexpected(op.error());
  // The restaurant comes from the operator, so a caller cannot ask for another one's settings. A
  // stored limit of 9 is returned here as it is, while EnsureOpenOrderPolicy would refuse to open
  // an order under it.
  return repo_.restaurants.GetPOSBehaviorSettings(ctx, op->employee.restaurant_id);
}

}  // namespace tarvos::pos::app::order
