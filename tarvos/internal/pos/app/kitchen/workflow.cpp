/*
 * Decides how a kitchen ticket moves between statuses and builds the payloads for a status change
 * and a served item. Two tables drive the decisions: one lists the allowed moves by status and
 * action, the other the status each action leads to. The tables must agree, so a new action needs
 * a row in both. Nothing is stored here; the functions only compute from what they are given.
 */
#include "tarvos/internal/pos/app/kitchen/workflow.h"

#include <utility>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
namespace k = ::tarvos::pos::domain::kitchen;
using ::platform::text::TrimSpace;

namespace {

struct Move {
  std::string_view from;
  std::string_view action;
  std::string_view to;
};

// A pair of status and action occurs once, so the first match is the only one. Cancelled starts no
// move and is final, while a served ticket can still be recalled and then started again or
// cancelled.
constexpr Move kMoves[] = {
    {k::kTicketStatusNew, kActionAccept, k::kTicketStatusAccepted},
    {k::kTicketStatusNew, kActionCancel, k::kTicketStatusCancelled},
    {k::kTicketStatusAccepted, kActionStart, k::kTicketStatusInProgress},
    {k::kTicketStatusAccepted, kActionHold, k::kTicketStatusHold},
    {k::kTicketStatusAccepted, kActionCancel, k::kTicketStatusCancelled},
    {k::kTicketStatusInProgress, kActionHold, k::kTicketStatusHold},
    {k::kTicketStatusInProgress, kActionReady, k::kTicketStatusReady},
    {k::kTicketStatusInProgress, kActionCancel, k::kTicketStatusCancelled},
    {k::kTicketStatusHold, kActionStart, k::kTicketStatusInProgress},
    {k::kTicketStatusHold, kActionCancel, k::kTicketStatusCancelled},
    {k::kTicketStatusReady, kActionServe, k::kTicketStatusServed},
    {k::kTicketStatusReady, kActionRecall, k::kTicketStatusRecall},
    {k::kTicketStatusServed, kActionRecall, k::kTicketStatusRecall},
    {k::kTicketStatusRecall, kActionStart, k::kTicketStatusInProgress},
    {k::kTicketStatusRecall, kActionCancel, k::kTicketStatusCancelled},
};

// Each action leads to one status, whatever the status it starts from.
constexpr std::pair<std::string_view, std::string_view> kActionTargets[] = {
    {kActionAccept, k::kTicketStatusAccepted},
    {kActionStart, k::kTicketStatusInProgress},
    {kActionHold, k::kTicketStatusHold},
    {kActionReady, k::kTicketStatusReady},
    {kActionServe, k::kTicketStatusServed},
    {kActionRecall, k::kTicketStatusRecall},
    {kActionCancel, k::kTicketStatusCancelled},
};

}  // namespace

::platform::Result<std::string> NextStatus(std::string_view current, std::string_view action) {
  // Only the action is trimmed; the current status must match exactly.
  const std::string_view trimmed = TrimSpace(action);
  for (const Move& move : kMoves) {
    if (move.from == current && move.action == trimmed) return std::string(move.to);
  }
  // An unknown action gets the same refusal as a known one in the wrong status.
  return domain::Refuse(domain::ErrInvariantViolation,
                        fmt::format("kitchen ticket transition {} from {} is not allowed", trimmed, current));
}

// Tells a repeated action from a wrong one: hold on a ticket already on hold has no row in kMoves,
// so NextStatus refuses it, but here it gives true. An unknown action gives false.
bool ActionMatchesStatus(std::string_view action, std::string_view status) {
  const std::string_view trimmed = TrimSpace(action);
  for (const auto& [a, to] : kActionTargets) {
    if (a == trimmed) return to == status;
  }
  return false;
}

// The new status is read from the ticket, so the ticket must already carry it; the old one has to
// be passed in.
wire::Json TicketStatusChangedPayload(const k::Ticket& ticket, std::string_view from_status,
                                      wire::TimePoint changed_at) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "ticket_id", ticket.id);
  wire::Put(j, "order_id", ticket.order_id);
  wire::Put(j, "order_line_id", ticket.order_line_id);
  wire::Put(j, "from_status", std::string(from_status));
  wire::Put(j, "to_status", ticket.status);
  wire::Put(j, "changed_at", changed_at);
  wire::PutOmitEmpty(j, "station_id", ticket.station_routing_key);
  return j;
}

wire::Json ItemServedPayload(const k::Ticket& ticket, const ServedEvent& served) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "served_event_id", served.served_event_id);
  wire::Put(j, "ticket_id", ticket.id);
  wire::Put(j, "serve_sequence", served.serve_sequence);
  wire::PutOmitEmpty(j, "supersedes_served_event_id", served.supersedes_served_event_id);
  wire::Put(j, "order_id", ticket.order_id);
  wire::Put(j, "order_line_id", ticket.order_line_id);
  wire::Put(j, "catalog_item_id", ticket.catalog_item_id);
  wire::Put(j, "quantity", WholeQuantityText(ticket.quantity));
  wire::Put(j, "unit_code", ticket.unit_code);
  wire::Put(j, "served_at", served.served_at);
  wire::PutOmitEmpty(j, "station_id", ticket.station_routing_key);
  return j;
}

// Quantities travel as text with three decimals, so 2 becomes "2.000".
std::string WholeQuantityText(int64_t quantity) { return fmt::format("{}.000", quantity); }

}  // namespace tarvos::pos::app::kitchen
