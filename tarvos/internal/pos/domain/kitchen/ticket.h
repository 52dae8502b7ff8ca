// Kitchen tickets (one per order line that goes to the kitchen) and the events
// of their status changes. Sales creates a ticket with its order line; the
// kitchen service moves it through its states. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/object_text.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::kitchen {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// TicketStatus. The allowed moves belong to the kitchen's state machine.
inline constexpr std::string_view kTicketStatusNew = "new";
inline constexpr std::string_view kTicketStatusAccepted = "accepted";
inline constexpr std::string_view kTicketStatusInProgress = "in_progress";
inline constexpr std::string_view kTicketStatusHold = "hold";
inline constexpr std::string_view kTicketStatusReady = "ready";
inline constexpr std::string_view kTicketStatusServed = "served";
inline constexpr std::string_view kTicketStatusRecall = "recall";
inline constexpr std::string_view kTicketStatusCancelled = "cancelled";

// One of the eight statuses, compared exactly (no trimming, exact case).
bool IsValidTicketStatus(std::string_view status);

struct Ticket {
  std::string id;
  std::string restaurant_id;
  std::string device_id;
  std::string shift_id;
  std::string order_id;
  // One ticket per order line.
  std::string order_line_id;
  std::string table_name;
  std::string menu_item_id;
  std::string catalog_item_id;
  std::string name;
  // Whole units of the item.
  int64_t quantity = 0;
  // Base unit of the catalog item.
  std::string unit_code;
  // Name of the kitchen workshop that cooks it; empty when none matched.
  std::string station_routing_key;
  // Id of that workshop section.
  std::string restaurant_section_id;
  // Kept equal to the order line's course and comment.
  std::optional<std::string> course;
  std::optional<std::string> comment;
  std::string status;
  TimePoint created_at = kZeroTime;
  // Last change of status or details.
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  // Appends the text Marshal writes for ToJSON(), building no value.
  void AppendJSON(std::string& out) const;
  // The members AppendJSON writes, for records that add their own.
  void AppendMembers(wire::ObjectText& o) const;
  static ::platform::Result<Ticket> FromJSON(const wire::Json& j);
};

// What the order-queue read hands the kitchen: a ticket with its order's
// edge-side id, written as one flat JSON object.
struct OrderTicket : Ticket {
  std::string edge_order_id;

  wire::Json ToJSON() const;
  void AppendJSON(std::string& out) const;
  static ::platform::Result<OrderTicket> FromJSON(const wire::Json& j);
};

// One status change of a ticket, appended for every change.
struct TicketEvent {
  std::string id;
  std::string ticket_id;
  std::string order_line_id;
  std::string from_status;
  std::string to_status;
  // A repeated command finds its earlier event by this id.
  std::string command_id;
  std::string actor_employee_id;
  TimePoint occurred_at = kZeroTime;
  TimePoint created_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<TicketEvent> FromJSON(const wire::Json& j);
};

// Filter of the ticket list; never serialised.
struct TicketListQuery {
  std::string restaurant_id;
  // Empty: any status.
  std::string status;
  // Station routing key; empty: any.
  std::string station;
  int64_t limit = 0;
  int64_t offset = 0;
};

}  // namespace tarvos::pos::domain::kitchen
