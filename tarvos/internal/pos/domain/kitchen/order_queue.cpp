/*
 * Rolls the statuses of an order's tickets up into one order status, and converts orders and queue
 * pages to and from JSON. JSON is produced in two ways: ToJSON builds a value, while AppendJSON
 * writes text straight into the caller's string. Both must give the same members in the same
 * order, so a change to one belongs in the other and in FromJSON. A page writes its orders, and
 * each order writes its tickets in turn.
 */
#include "tarvos/internal/pos/domain/kitchen/order_queue.h"

#include <array>

#include "tarvos/internal/pos/domain/wire/object_text.h"

namespace tarvos::pos::domain::kitchen {

bool IsValidOrderStatus(std::string_view status) {
  // A new order status must be added here too, or it will be refused as invalid.
  static constexpr std::array kAll = {kOrderStatusQueued,          kOrderStatusAccepted, kOrderStatusInProgress,
                                      kOrderStatusPartiallyReady,  kOrderStatusReady,    kOrderStatusPartiallyServed,
                                      kOrderStatusServed,          kOrderStatusCancelled, kOrderStatusMixed};
  for (auto s : kAll) {
    if (s == status) return true;
  }
  return false;
}

// Counts the tickets by status in one pass, then takes the first rule that matches, so the order
// of the checks is the ranking. The returned view points at a constant, not into the tickets, and
// stays valid after they are gone.
std::string_view ComputeOrderStatus(const std::vector<Ticket>& tickets) {
  int64_t active = 0, served = 0, ready = 0, held = 0, in_progress = 0, accepted = 0, fresh = 0;
  for (const auto& t : tickets) {
    if (t.status == kTicketStatusCancelled) continue;
    // Counts every ticket that is not cancelled, even one whose status matches no counter below.
    // For served plus cancelled, active and served are both 1, which gives "served".
    ++active;
    if (t.status == kTicketStatusServed) ++served;
    if (t.status == kTicketStatusReady) ++ready;
    if (t.status == kTicketStatusHold || t.status == kTicketStatusRecall) ++held;
    if (t.status == kTicketStatusInProgress) ++in_progress;
    if (t.status == kTicketStatusAccepted) ++accepted;
    if (t.status == kTicketStatusNew) ++fresh;
  }
  // Must stay first: without live tickets every counter is 0, and served == active would report
  // "served" for an empty order.
  if (active == 0) return kOrderStatusCancelled;
  if (served == active) return kOrderStatusServed;
  if (served > 0) return kOrderStatusPartiallyServed;
  if (ready == active) return kOrderStatusReady;
  if (ready > 0) return kOrderStatusPartiallyReady;
  // Checked before the progress counters, so hold plus in_progress gives "mixed" rather than
  // "in_progress".
  if (held > 0) return kOrderStatusMixed;
  if (in_progress > 0) return kOrderStatusInProgress;
  if (accepted > 0) return kOrderStatusAccepted;
  // An unknown status shows up only as a gap here: for new plus unknown, active is 2 and fresh is
  // 1, so the result falls through to "mixed".
  if (fresh == active) return kOrderStatusQueued;
  return kOrderStatusMixed;
}

wire::Json Order::ToJSON() const {
  // The 9 equals the number of members put below; keep them in step.
  wire::Json j = wire::ObjectOf(9);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "edge_order_id", edge_order_id);
  wire::Put(j, "table_name", table_name);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "kitchen_order_status", kitchen_order_status);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "last_status_changed_at", last_status_changed_at);
  wire::Put(j, "elapsed_seconds", elapsed_seconds);
  wire::Put(j, "tickets", tickets);
  return j;
}

void Order::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  o.Put("order_id", order_id)
      .Put("edge_order_id", edge_order_id)
      .Put("table_name", table_name)
      .Put("shift_id", shift_id)
      .Put("kitchen_order_status", kitchen_order_status)
      .Put("created_at", created_at)
      .Put("last_status_changed_at", last_status_changed_at)
      .Put("elapsed_seconds", elapsed_seconds);
  // Tickets come last, as in ToJSON, and before Close ends the object.
  wire::AppendArray(o.Member("tickets"), tickets);
  o.Close();
}

::platform::Result<Order> Order::FromJSON(const wire::Json& j) {
  Order v;
  wire::Reader r(j, "Order");
  r.Field("order_id", v.order_id)
      .Field("edge_order_id", v.edge_order_id)
      .Field("table_name", v.table_name)
      .Field("shift_id", v.shift_id)
      .Field("kitchen_order_status", v.kitchen_order_status)
      .Field("created_at", v.created_at)
      .Field("last_status_changed_at", v.last_status_changed_at)
      .Field("elapsed_seconds", v.elapsed_seconds)
      .Field("tickets", v.tickets);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json OrderQueue::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "orders", orders);
  wire::Put(j, "limit", limit);
  wire::Put(j, "offset", offset);
  return j;
}

void OrderQueue::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  wire::AppendArray(o.Member("orders"), orders);
  // Close has to follow the last member.
  o.Put("limit", limit).Put("offset", offset).Close();
}

::platform::Result<OrderQueue> OrderQueue::FromJSON(const wire::Json& j) {
  OrderQueue v;
  wire::Reader r(j, "OrderQueue");
  r.Field("orders", v.orders)
      .Field("limit", v.limit)
      .Field("offset", v.offset);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::kitchen
