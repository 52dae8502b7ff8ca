// The kitchen ticket state machine and the payloads of the events a move
// writes. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace wire = ::tarvos::pos::domain::wire;

// Ticket actions, compared exactly after trimming surrounding blanks.
inline constexpr std::string_view kActionAccept = "accept";
inline constexpr std::string_view kActionStart = "start";
inline constexpr std::string_view kActionHold = "hold";
inline constexpr std::string_view kActionReady = "ready";
inline constexpr std::string_view kActionServe = "serve";
inline constexpr std::string_view kActionRecall = "recall";
inline constexpr std::string_view kActionCancel = "cancel";

inline constexpr std::string_view kEventTicketStatusChanged = "KitchenTicketStatusChanged";
inline constexpr std::string_view kEventItemServed = "ItemServed";
inline constexpr std::string_view kAggregateKitchenTicket = "KitchenTicket";

// The status the action leads to from current (taken exactly as stored), or
// ErrInvariantViolation "kitchen ticket transition <action> from <current> is
// not allowed". "cancelled" is final; "served" can still be recalled.
::platform::Result<std::string> NextStatus(std::string_view current, std::string_view action);

// Whether the (trimmed) action is the one that leads to status: how a repeated
// command recognises the move it already made.
bool ActionMatchesStatus(std::string_view action, std::string_view status);

// "KitchenTicketStatusChanged": the ticket after the move, the move itself.
wire::Json TicketStatusChangedPayload(const ::tarvos::pos::domain::kitchen::Ticket& ticket,
                                      std::string_view from_status, wire::TimePoint changed_at);

struct ServedEvent {
  std::string served_event_id;
  int64_t serve_sequence = 1;
  std::string supersedes_served_event_id;  // empty for the first serving
  wire::TimePoint served_at;
};

// "ItemServed": one serving of the ticket, numbered per ticket.
wire::Json ItemServedPayload(const ::tarvos::pos::domain::kitchen::Ticket& ticket, const ServedEvent& served);

// A whole quantity as the decimal text the cloud reads: 2 is "2.000".
std::string WholeQuantityText(int64_t quantity);

}  // namespace tarvos::pos::app::kitchen
