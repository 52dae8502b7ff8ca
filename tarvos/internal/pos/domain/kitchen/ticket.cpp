/*
 * Turns kitchen tickets and their status events into JSON and back, and checks status names. A
 * ticket has two writers: ToJSON builds a value, while AppendJSON writes text straight into a
 * string. Both must list the same members in the same order, or their texts stop agreeing.
 * OrderTicket reuses the ticket's writers and adds its edge id at the end, but its reader lists
 * the ticket's fields again. A new ticket member therefore belongs in Ticket::ToJSON,
 * AppendMembers and both ticket readers.
 */
#include "tarvos/internal/pos/domain/kitchen/ticket.h"

#include <array>

#include "tarvos/internal/pos/domain/wire/object_text.h"

namespace tarvos::pos::domain::kitchen {

// An empty status gives false, since no constant is empty. TicketListQuery uses an empty status
// for "any", so a filter has to be tested for empty before it is checked here.
bool IsValidTicketStatus(std::string_view status) {
  // A status constant added to the header is refused until it is listed here too.
  static constexpr std::array kAll = {kTicketStatusNew,   kTicketStatusAccepted, kTicketStatusInProgress,
                                      kTicketStatusHold,  kTicketStatusReady,    kTicketStatusServed,
                                      kTicketStatusRecall, kTicketStatusCancelled};
  for (auto s : kAll) {
    if (s == status) return true;
  }
  return false;
}

// Writes at most 19 members; OrderTicket's edge id makes the 20 that the object is sized for.
wire::Json Ticket::ToJSON() const {
  // Room for the order's edge id too, which the queue's tickets add.
  wire::Json j = wire::ObjectOf(20);
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "table_name", table_name);
  wire::Put(j, "menu_item_id", menu_item_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "name", name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  // Routing is left out when the text is empty, so a reader sees no key for a ticket that matched
  // no workshop.
  wire::PutOmitEmpty(j, "station_routing_key", station_routing_key);
  wire::PutOmitEmpty(j, "restaurant_section_id", restaurant_section_id);
  // Here absence, not emptiness, drops the key: a comment of "" is written as "", while an unset
  // one disappears.
  wire::PutOptional(j, "course", course);
  wire::PutOptional(j, "comment", comment);
  wire::Put(j, "status", status);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

// AppendMembers leaves the object open, so the closing has to happen here, once the last member is
// in.
void Ticket::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  AppendMembers(o);
  o.Close();
}

// Keeps the order and the omission rules of ToJSON: two members go when empty, two when unset. It
// must not close the object, because OrderTicket::AppendJSON still adds a member after it.
void Ticket::AppendMembers(wire::ObjectText& o) const {
  o.Put("id", id)
      .Put("restaurant_id", restaurant_id)
      .Put("device_id", device_id)
      .Put("shift_id", shift_id)
      .Put("order_id", order_id)
      .Put("order_line_id", order_line_id)
      .Put("table_name", table_name)
      .Put("menu_item_id", menu_item_id)
      .Put("catalog_item_id", catalog_item_id)
      .Put("name", name)
      .Put("quantity", quantity)
      .Put("unit_code", unit_code)
      .PutOmitEmpty("station_routing_key", station_routing_key)
      .PutOmitEmpty("restaurant_section_id", restaurant_section_id)
      .PutOptional("course", course)
      .PutOptional("comment", comment)
      .Put("status", status)
      .Put("created_at", created_at)
      .Put("updated_at", updated_at);
}

::platform::Result<Ticket> Ticket::FromJSON(const wire::Json& j) {
  Ticket v;
  // The reader refuses keys that no Field call names, so a member that ToJSON writes but this
  // chain lacks would make the ticket's own JSON unreadable.
  wire::Reader r(j, "Ticket");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("device_id", v.device_id)
      .Field("shift_id", v.shift_id)
      .Field("order_id", v.order_id)
      .Field("order_line_id", v.order_line_id)
      .Field("table_name", v.table_name)
      .Field("menu_item_id", v.menu_item_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("name", v.name)
      .Field("quantity", v.quantity)
      .Field("unit_code", v.unit_code)
      .Field("station_routing_key", v.station_routing_key)
      .Field("restaurant_section_id", v.restaurant_section_id)
      .Field("course", v.course)
      .Field("comment", v.comment)
      .Field("status", v.status)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // The chained Field calls return no error themselves; the outcome is collected here, after the
  // last of them, and a partly filled ticket is dropped on failure.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json TicketEvent::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "ticket_id", ticket_id);
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "from_status", from_status);
  wire::Put(j, "to_status", to_status);
  wire::Put(j, "command_id", command_id);
  // An event without an employee carries no actor key; the reader then leaves the field at its
  // empty default.
  wire::PutOmitEmpty(j, "actor_employee_id", actor_employee_id);
  wire::Put(j, "occurred_at", occurred_at);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<TicketEvent> TicketEvent::FromJSON(const wire::Json& j) {
  TicketEvent v;
  wire::Reader r(j, "TicketEvent");
  r.Field("id", v.id)
      .Field("ticket_id", v.ticket_id)
      .Field("order_line_id", v.order_line_id)
      .Field("from_status", v.from_status)
      .Field("to_status", v.to_status)
      .Field("command_id", v.command_id)
      .Field("actor_employee_id", v.actor_employee_id)
      .Field("occurred_at", v.occurred_at)
      .Field("created_at", v.created_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json OrderTicket::ToJSON() const {
  // The call is qualified because this method hides the base one; unqualified it would call itself
  // without end. Neither is virtual, so calling ToJSON through a Ticket reference writes no
  // edge_order_id.
  wire::Json j = Ticket::ToJSON();
  wire::Put(j, "edge_order_id", edge_order_id);
  return j;
}

void OrderTicket::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  // The inherited members go first and the edge id last, as in ToJSON, which gives one flat object
  // rather than a nested ticket.
  AppendMembers(o);
  o.Put("edge_order_id", edge_order_id).Close();
}

::platform::Result<OrderTicket> OrderTicket::FromJSON(const wire::Json& j) {
  OrderTicket v;
  // Ticket::FromJSON cannot be reused for the shared fields: it would refuse edge_order_id as an
  // unknown key. Hence the full list here.
  wire::Reader r(j, "OrderTicket");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("device_id", v.device_id)
      .Field("shift_id", v.shift_id)
      .Field("order_id", v.order_id)
      .Field("order_line_id", v.order_line_id)
      .Field("table_name", v.table_name)
      .Field("menu_item_id", v.menu_item_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("name", v.name)
      .Field("quantity", v.quantity)
      .Field("unit_code", v.unit_code)
      .Field("station_routing_key", v.station_routing_key)
      .Field("restaurant_section_id", v.restaurant_section_id)
      .Field("course", v.course)
      .Field("comment", v.comment)
      .Field("status", v.status)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("edge_order_id", v.edge_order_id);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::kitchen
