// The kitchen queue: orders with their tickets, each order's status rolled up
// from its tickets. The kitchen service builds the queue from what the store
// reads; the HTTP API writes it as JSON. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::kitchen {

// OrderStatus of the kitchen queue (not the sale order's status).
inline constexpr std::string_view kOrderStatusQueued = "queued";
inline constexpr std::string_view kOrderStatusAccepted = "accepted";
inline constexpr std::string_view kOrderStatusInProgress = "in_progress";
inline constexpr std::string_view kOrderStatusPartiallyReady = "partially_ready";
inline constexpr std::string_view kOrderStatusReady = "ready";
inline constexpr std::string_view kOrderStatusPartiallyServed = "partially_served";
inline constexpr std::string_view kOrderStatusServed = "served";
inline constexpr std::string_view kOrderStatusCancelled = "cancelled";
inline constexpr std::string_view kOrderStatusMixed = "mixed";

// One of the nine statuses, compared exactly.
bool IsValidOrderStatus(std::string_view status);

// The roll-up of one order's tickets. Cancelled tickets count only towards
// "cancelled" (no other ticket left); served outranks ready, and a ticket on
// hold or recalled makes an unfinished order "mixed". Pure.
std::string_view ComputeOrderStatus(const std::vector<Ticket>& tickets);

// One order of the queue; no key is left out.
struct Order {
  std::string order_id;
  std::string edge_order_id;
  std::string table_name;
  std::string shift_id;
  std::string kitchen_order_status;
  // Earliest creation time of the order's tickets.
  TimePoint created_at = kZeroTime;
  // Latest update time of the order's tickets.
  TimePoint last_status_changed_at = kZeroTime;
  // Whole seconds from created_at to the read, never below 0.
  int64_t elapsed_seconds = 0;
  // Oldest first.
  std::vector<Ticket> tickets;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<Order> FromJSON(const wire::Json& j);
};

// One page of the queue.
struct OrderQueue {
  std::vector<Order> orders;
  // The paging actually applied.
  int64_t limit = 0;
  int64_t offset = 0;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(): a queue's page holds
  // hundreds of tickets.
  void AppendJSON(std::string& out) const;
  static ::platform::Result<OrderQueue> FromJSON(const wire::Json& j);
};

// Filter of the order-queue read; never serialised.
struct OrderQueueQuery {
  std::string restaurant_id;
  // Empty: any.
  std::string station;
  int64_t limit = 0;
  int64_t offset = 0;
  // True: only orders with a ticket still in the kitchen (neither served nor
  // cancelled) are read: every order the queue shows unless it is asked for
  // served or cancelled ones.
  bool live_orders_only = false;
  // True (with live_orders_only): limit and offset cut the orders in the
  // queue's order (oldest ticket first, then order id) and only the tickets of
  // that page are read. A roll-up status filter must see every order first.
  bool page_orders = false;
};

}  // namespace tarvos::pos::domain::kitchen
