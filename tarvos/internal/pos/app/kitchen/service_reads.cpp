// The kitchen screens' reads: the ticket list and the order queue. Both read
// outside any transaction and write nothing but log lines.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/kitchen/detail.h"
#include "tarvos/internal/pos/app/kitchen/order_queue.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
using ::platform::Error;
using ::platform::text::TrimSpace;
using domain::kitchen::OrderQueue;
using domain::kitchen::Ticket;

// Answers the two kitchen reads for the restaurant of the operator who passed the gate, never for
// one named by the caller. Both normalize the device meta, require the view permission, check the
// status filter and only then query the store, so a refused call never reaches the kitchen
// repository. ListTickets returns the store's rows as they come, while ListOrderQueue folds
// tickets into orders and may cut the page itself. The list logs refusals and store errors as
// audit outcomes; the queue logs only a completed read.
Result<std::vector<Ticket>> Service::ListTickets(const Context& ctx, ListTicketsCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  const std::string station(TrimSpace(command.station));
  shared::Audit audit = detail::KitchenAudit("kitchen_ticket.list", "kitchen_ticket", "read", command.meta);
  shared::AuditTrace("kitchen tickets list requested",
                     {{"status", command.status},
                      {"station", station},
                      {"limit", command.limit},
                      {"offset", command.offset}},
                     audit);
  auto op = detail::RequireOperator(ctx, repo_.staff, command.meta, kViewPermission);
  if (!op) {
    shared::AuditOutcome("kitchen tickets list denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  // Status is matched exactly while station is trimmed: " new" or "New" is refused, and an empty
  // status means no filter.
  if (!command.status.empty() && !domain::kitchen::IsValidTicketStatus(command.status)) {
    Error err = domain::Errorf(domain::ErrInvalidOperation, "unsupported kitchen status");
    shared::AuditOutcome("kitchen tickets list rejected", {}, audit, err);
    return std::unexpected(std::move(err));
  }
  domain::kitchen::TicketListQuery query{op->employee.restaurant_id, command.status, station, command.limit,
                                         command.offset};
  auto tickets = repo_.kitchen.ListKitchenTickets(ctx, query);
  shared::AuditOutcome("kitchen tickets list completed",
                       {{"ticket_count", static_cast<int64_t>(tickets ? tickets->size() : 0)}}, audit,
                       tickets ? shared::MaybeError() : shared::MaybeError(tickets.error()));
  return tickets;
}

Result<OrderQueue> Service::ListOrderQueue(const Context& ctx, ListOrderQueueCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  auto op = detail::RequireOperator(ctx, repo_.staff, command.meta, kViewPermission);
  if (!op) return std::unexpected(op.error());
  if (!command.status.empty() && !domain::kitchen::IsValidOrderStatus(command.status)) {
    return domain::Refuse(domain::ErrInvalidOperation, "unsupported kitchen order status");
  }
  OrderQueue page;
  // The page carries the paging that was applied, not the one asked for: a limit of 101 comes back
  // as 50 and an offset of -3 as 0. The casts to size_t below need both to be non-negative.
  page.limit = QueueLimit(command.limit);
  page.offset = QueueOffset(command.offset);
  const std::string station(TrimSpace(command.station));
  // Only a filter for finished orders needs the tickets the kitchen is done with.
  const bool live_only = command.status != domain::kitchen::kOrderStatusServed &&
                         command.status != domain::kitchen::kOrderStatusCancelled;
  // Without a status filter every live order is on the queue, so the store
  // can cut the page before it reads the tickets.
  const bool page_in_store = command.status.empty();
  domain::kitchen::OrderQueueQuery query{op->employee.restaurant_id, station, page.limit, page.offset, live_only,
                                         page_in_store};
  auto tickets = repo_.kitchen.ListKitchenOrderQueueTickets(ctx, query);
  if (!tickets) return std::unexpected(tickets.error());

  // An order's status follows from its tickets together, so a status filter can run only after
  // grouping, and the page can be cut only after that.
  std::vector<domain::kitchen::Order> orders = BuildOrderQueue(*tickets, clock_.Now(), command.status);
  // If the store has cut the page, the offset is already spent and a second skip would lose
  // orders. Otherwise skip is capped at the order count so that the subtraction for take cannot
  // wrap: 3 orders with offset 5 give skip 3 and take 0.
  const size_t skip = page_in_store ? 0 : std::min(orders.size(), static_cast<size_t>(page.offset));
  const size_t take = std::min(orders.size() - skip, static_cast<size_t>(page.limit));
  page.orders.assign(std::make_move_iterator(orders.begin() + skip),
                     std::make_move_iterator(orders.begin() + skip + take));

  shared::Audit audit = detail::KitchenAudit("kitchen_order_queue.read", "kitchen_ticket", "read", command.meta);
  shared::AuditSuccess("kitchen order queue read completed",
                       {{"order_count", static_cast<int64_t>(page.orders.size())}, {"station", station}}, audit);
  return page;
}

}  // namespace tarvos::pos::app::kitchen
