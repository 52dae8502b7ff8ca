// ChangeTicketStatus: one move of a kitchen ticket by its state machine.
#include "tarvos/internal/pos/app/kitchen/service.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/app/kitchen/detail.h"
#include "tarvos/internal/pos/app/kitchen/workflow.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
using ::platform::Status;
using ::platform::text::TrimSpace;
using domain::Refuse;
using domain::kitchen::Ticket;
using domain::kitchen::TicketEvent;

// The ports, transaction manager, id generator and clock are held by reference and must outlive
// the service; the options are copied.
Service::Service(KitchenPorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                 Options options)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), options_(options) {}

// Checks the input first, then does the gate, the repeat check, the move and the outbox writes
// inside one transaction, so a stored move and its events stand or fall together. The outcome is
// audited after the transaction ends, whether it succeeded or not.
Result<Ticket> Service::ChangeTicketStatus(const Context& ctx, ChangeTicketStatusCommand command) {
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  const std::string ticket_id(TrimSpace(command.ticket_id));
  const std::string action(TrimSpace(command.action));
  if (ticket_id.empty() || action.empty()) {
    return Refuse(domain::ErrInvalidOperation, "ticket_id and action are required");
  }
  const std::string command_id(TrimSpace(command.meta.command_id));
  shared::Audit audit = detail::KitchenAudit("kitchen_ticket.change_status", "kitchen_ticket", "write", command.meta);
  audit.data_object_id = command.ticket_id;
  shared::AuditAttempt("kitchen ticket status change requested", {{"ticket_action", action}}, audit);

  // Lives outside the lambda so that the audit and the answer can use the ticket. It stays empty
  // when the gate or the ticket read fails.
  std::optional<Ticket> read;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto op = detail::RequireOperator(tx_ctx, repo_.staff, command.meta, kStatusChangePermission);
    if (!op) return std::unexpected(op.error());
    auto stored = repo_.kitchen.GetKitchenTicket(tx_ctx, ticket_id);
    if (!stored) return std::unexpected(stored.error());
    // A reference into the outer optional: changes made to the ticket below are what the caller
    // gets back.
    Ticket& ticket = read.emplace(std::move(*stored));
    if (ticket.restaurant_id != op->employee.restaurant_id) {
      return Refuse(domain::ErrForbidden, "kitchen ticket belongs to another restaurant");
    }

    // A move without a command id is stored with an empty one; it must never
    // be taken for the repeat of another such move.
    if (!command_id.empty()) {
      auto earlier = repo_.kitchen.GetKitchenTicketEventByCommandID(tx_ctx, command_id);
      if (earlier) {
        // The repeat is judged by the status the earlier event moved to, not by the ticket's
        // present one, so it is still recognised after the ticket has moved on. This has to come
        // before NextStatus, which would judge the action against the already changed status.
        if (earlier->ticket_id == ticket.id && ActionMatchesStatus(action, earlier->to_status)) return {};
        return std::unexpected(domain::Errorf(domain::ErrDuplicateCommand, command_id));
      }
      if (!earlier.error().Is(domain::ErrNotFound)) return std::unexpected(earlier.error());
      // The id may be unknown among ticket events and yet used by another kind of command; the
      // outbox check catches that.
      if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, command_id); !fresh) return fresh;
    }

    auto next = NextStatus(ticket.status, action);
    if (!next) return std::unexpected(next.error());
    // Read once, so the event, the ticket and the payloads carry the same moment.
    const auto now = clock_.Now();

    std::optional<ServedEvent> served;
    if (*next == domain::kitchen::kTicketStatusServed) {
      ServedEvent& s = served.emplace();
      auto count = repo_.kitchen.CountKitchenServedEvents(tx_ctx, ticket.id);
      if (!count) return std::unexpected(count.error());
      // Counted before the new event is stored, so a first serve finds 0 and gets 1, and a ticket
      // with two earlier serves gets 3.
      s.serve_sequence = *count + 1;
      auto previous = repo_.kitchen.GetLatestKitchenServedEvent(tx_ctx, ticket.id);
      if (previous) {
        // Links a repeated serve to the one before it. On a first serve the lookup answers
        // ErrNotFound, which is no failure here and leaves the link unset.
        s.supersedes_served_event_id = previous->id;
      } else if (!previous.error().Is(domain::ErrNotFound)) {
        return std::unexpected(previous.error());
      }
      s.served_at = now;
    }

    TicketEvent event;
    event.id = ids_.NewID();
    event.ticket_id = ticket.id;
    event.order_line_id = ticket.order_line_id;
    event.from_status = ticket.status;
    event.to_status = *next;
    // The trimmed id is stored, the same form the repeat check above searches for.
    event.command_id = command_id;
    event.actor_employee_id = op->employee.id;
    event.occurred_at = event.created_at = now;
    if (auto created = repo_.kitchen.CreateKitchenTicketEvent(tx_ctx, event); !created) return created;
    if (auto updated = repo_.kitchen.UpdateKitchenTicketStatus(tx_ctx, ticket.id, *next,
                                                               ::platform::clock::FormatRFC3339(now));
        !updated) {
      return updated;
    }
    // Keeps the old status for the payload while the ticket in memory takes the new one, matching
    // the row just updated.
    const std::string from_status = std::exchange(ticket.status, *next);
    ticket.updated_at = now;

    shared::OutboxWrite write;
    write.meta = command.meta;
    write.restaurant_id = ticket.restaurant_id;
    write.shift_id = ticket.shift_id;
    write.aggregate_type = std::string(kAggregateKitchenTicket);
    write.aggregate_id = ticket.id;
    write.event_type = std::string(kEventTicketStatusChanged);
    write.payload = TicketStatusChangedPayload(ticket, from_status, now);
    if (!served) return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
    // Passed as a copy, unlike the single-event case above, because the same write is filled again
    // for the second event.
    if (auto written = shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, write); !written) {
      return written;
    }
    // The serve shares the id of the ticket event created above; no separate id is generated for
    // it.
    served->served_event_id = event.id;
    // Only the type and payload change; the command meta, restaurant, shift and ticket stay as in
    // the first message.
    write.event_type = std::string(kEventItemServed);
    write.payload = ItemServedPayload(ticket, *served);
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  shared::Attrs attrs{{"ticket_action", action}};
  // A refusal after the ticket was read, such as a disallowed action, is therefore audited with
  // the ticket's status.
  if (read) attrs.push_back({"ticket_status", read->status});
  shared::AuditLifecycleOutcome("kitchen ticket status change completed", std::move(attrs), audit,
                                detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  // Every successful way out of the lambda comes after the ticket was read, so the optional is
  // filled here. On a repeat it holds the ticket as just read.
  return std::move(*read);
}

}  // namespace tarvos::pos::app::kitchen
