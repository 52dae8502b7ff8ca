/*
 * Builds the queue in three steps: collect the tickets into one group per order, compute each
 * group's status and age and drop what the filter excludes, then sort the rest and unwrap the
 * orders. The status needs the whole ticket list, so filtering cannot start during grouping.
 * Paging is not applied here; its bounds are separate functions.
 */
#include "tarvos/internal/pos/app/kitchen/order_queue.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace tarvos::pos::app::kitchen {

namespace k = ::tarvos::pos::domain::kitchen;
using ::tarvos::pos::domain::wire::TimePoint;

namespace {

struct Group {
  k::Order order;
  // Starts at the first ticket's creation time; only an earlier unfinished
  // ticket moves it, so with the store's order it is the oldest ticket's.
  TimePoint sort_time;
};

}  // namespace

std::vector<k::Order> BuildOrderQueue(const std::vector<k::OrderTicket>& tickets, TimePoint now,
                                      std::string_view status) {
  std::vector<Group> groups;
  // Maps an order id to an index, not a pointer, because groups may reallocate as it grows.
  std::map<std::string, size_t, std::less<>> by_order;
  for (const k::OrderTicket& ticket : tickets) {
    // For a new order the size before the append is the index its group is about to get; for a
    // known one the entry stays as it is.
    auto [at, added] = by_order.try_emplace(ticket.order_id, groups.size());
    if (added) {
      Group& g = groups.emplace_back();
      // Table name, shift and edge id come from the order's first ticket; later tickets do not
      // change them.
      g.order.order_id = ticket.order_id;
      g.order.edge_order_id = ticket.edge_order_id;
      g.order.table_name = ticket.table_name;
      g.order.shift_id = ticket.shift_id;
      g.order.created_at = g.sort_time = ticket.created_at;
      g.order.last_status_changed_at = ticket.updated_at;
    }
    Group& g = groups[at->second];
    g.order.created_at = std::min(g.order.created_at, ticket.created_at);
    g.order.last_status_changed_at = std::max(g.order.last_status_changed_at, ticket.updated_at);
    const bool finished = ticket.status == k::kTicketStatusServed || ticket.status == k::kTicketStatusCancelled;
    if (!finished && ticket.created_at < g.sort_time) g.sort_time = ticket.created_at;
    // The cast keeps only the Ticket part and leaves the order's fields behind.
    g.order.tickets.push_back(static_cast<const k::Ticket&>(ticket));
  }

  std::vector<Group> kept;
  kept.reserve(groups.size());
  for (Group& g : groups) {
    g.order.kitchen_order_status = std::string(k::ComputeOrderStatus(g.order.tickets));
    // A stored time that did not parse reads as the zero time; subtracting it
    // would overflow, and such an order has no meaningful age.
    if (g.order.created_at != ::platform::clock::kZeroTime) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - g.order.created_at).count();
      // A ticket created after now would give a negative age, so it counts as 0.
      g.order.elapsed_seconds = std::max<int64_t>(elapsed, 0);
    }
    const std::string_view rolled = g.order.kitchen_order_status;
    const bool keep = status.empty() ? rolled != k::kOrderStatusServed && rolled != k::kOrderStatusCancelled
                                     : rolled == status;
    // rolled views a string inside g, so keep has to be settled before g is moved away.
    if (keep) kept.push_back(std::move(g));
  }
  std::ranges::stable_sort(kept, [](const Group& a, const Group& b) {
    if (a.sort_time != b.sort_time) return a.sort_time < b.sort_time;
    return a.order.order_id < b.order.order_id;
  });

  std::vector<k::Order> orders;
  orders.reserve(kept.size());
  for (Group& g : kept) orders.push_back(std::move(g.order));
  return orders;
}

// Too large a limit is not cut to the maximum: 100 stays 100, but 101 becomes 50.
int64_t QueueLimit(int64_t asked) { return asked >= 1 && asked <= kMaxQueueLimit ? asked : kDefaultQueueLimit; }

// A negative offset starts at the first order; there is no upper bound.
int64_t QueueOffset(int64_t asked) { return asked < 0 ? 0 : asked; }

}  // namespace tarvos::pos::app::kitchen
