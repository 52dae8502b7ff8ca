// Kitchen tickets and their status events. Events are only ever inserted:
// a repeated status command finds its first result by the command id.
#include "tarvos/internal/pos/infra/sqlite/kitchen_store.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::sqlite::Arg;
namespace kitchen = ::tarvos::pos::domain::kitchen;

// As for the proposals, a limit outside 1 to 100 reads 50 rows instead of the nearest bound.
constexpr int64_t kDefaultTicketLimit = 50;
constexpr int64_t kMaxTicketLimit = 100;

// Matched by position with the Scan call in ScanKitchenTicket. The section is stored as NULL when
// empty but decoded into a plain string, hence the COALESCE; course and comment are decoded as
// optionals and keep their NULL.
#define KITCHEN_TICKET_COLUMNS                                                                         \
  "kt.id, kt.restaurant_id, kt.device_id, kt.shift_id, kt.order_id, kt.order_line_id, kt.table_name, " \
  "kt.menu_item_id, kt.catalog_item_id, kt.name, kt.quantity, kt.unit_code, kt.station_routing_key, "  \
  "COALESCE(kt.restaurant_section_id,''), kt.course, kt.comment, kt.status, kt.created_at, kt.updated_at"

constexpr std::string_view kSelectTickets = "SELECT " KITCHEN_TICKET_COLUMNS " FROM kitchen_tickets kt";
// No FROM here: the queue read adds one of two, and the order column must stay last because the
// decoder takes extra destinations after the ticket's own.
constexpr std::string_view kSelectQueueColumns = "SELECT " KITCHEN_TICKET_COLUMNS ", o.edge_order_id";
// Tickets whose order row is missing are left out of the queue.
constexpr std::string_view kFromQueueTickets = " FROM kitchen_tickets kt JOIN orders o ON o.id = kt.order_id";

// Names its columns itself, since the select list carries the "kt." prefix and the COALESCE,
// neither of which an INSERT column list accepts. The order must match the bind list in
// CreateKitchenTicket.
constexpr std::string_view kInsertTicket =
    "INSERT INTO kitchen_tickets (id, restaurant_id, device_id, shift_id, order_id, order_line_id, table_name, "
    "menu_item_id, catalog_item_id, name, quantity, unit_code, station_routing_key, restaurant_section_id, course, "
    "comment, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

#define KITCHEN_EVENT_COLUMNS \
  "id, ticket_id, order_line_id, from_status, to_status, command_id, actor_employee_id, occurred_at, created_at"

constexpr std::string_view kInsertEvent =
    "INSERT INTO kitchen_ticket_events (" KITCHEN_EVENT_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Two events may carry the same command id; the earliest created one is the result of the first
// run.
constexpr std::string_view kEventByCommand = "SELECT " KITCHEN_EVENT_COLUMNS
                                             " FROM kitchen_ticket_events WHERE command_id = ? "
                                             "ORDER BY created_at LIMIT 1";
// The time of the event itself decides, then when it was recorded, then the id, so equal times
// still give one fixed answer.
constexpr std::string_view kLatestServedEvent =
    "SELECT " KITCHEN_EVENT_COLUMNS
    " FROM kitchen_ticket_events WHERE ticket_id = ? AND to_status = 'served' "
    "ORDER BY occurred_at DESC, created_at DESC, id DESC LIMIT 1";
constexpr std::string_view kCountServedEvents =
    "SELECT COUNT(1) FROM kitchen_ticket_events WHERE ticket_id = ? AND to_status = 'served'";

// Folds absent and empty into NULL, so a reader meets a single form of "no value" for course and
// comment.
std::optional<std::string> NullIfAbsentOrEmpty(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return NullIfEmpty(*value);
}

// One decoder for the single-row read, the list and the queue read (which
// appends its order columns as extra destinations).
template <class Source, class... Extra>
Status ScanKitchenTicket(const Source& src, kitchen::Ticket& out, Extra&... extra) {
  // Read as text and parsed after the scan; a text that is no time becomes the zero time and does
  // not fail the row.
  std::string created_at;
  std::string updated_at;
  auto scanned =
      src.Scan(out.id, out.restaurant_id, out.device_id, out.shift_id, out.order_id, out.order_line_id, out.table_name,
               out.menu_item_id, out.catalog_item_id, out.name, out.quantity, out.unit_code, out.station_routing_key,
               out.restaurant_section_id, out.course, out.comment, out.status, created_at, updated_at, extra...);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

template <class Source>
Status ScanKitchenTicketEvent(const Source& src, kitchen::TicketEvent& out) {
  // The actor column may be NULL, which a plain string could not tell from empty text; it is read
  // as an optional and handed on as "".
  std::optional<std::string> actor;
  std::string occurred_at;
  std::string created_at;
  auto scanned = src.Scan(out.id, out.ticket_id, out.order_line_id, out.from_status, out.to_status, out.command_id,
                          actor, occurred_at, created_at);
  if (!scanned) return scanned;
  out.actor_employee_id = actor.value_or("");
  out.occurred_at = ParseDBTime(occurred_at);
  out.created_at = ParseDBTime(created_at);
  return {};
}

// Shared by the two single-event lookups. A query without a row fails in the scan, so both report
// a missing event as the not-found error.
Result<kitchen::TicketEvent> ReadEvent(const ::platform::sqlite::Row& row) {
  kitchen::TicketEvent out;
  if (auto scanned = ScanKitchenTicketEvent(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

}  // namespace

// An empty section, course or comment becomes NULL, while an empty station key is stored as the
// empty text.
Status KitchenStore::CreateKitchenTicket(const Context& ctx, const kitchen::Ticket& t) {
  auto done =
      execer(ctx).Exec(ctx, kInsertTicket,
                       {t.id, t.restaurant_id, t.device_id, t.shift_id, t.order_id, t.order_line_id, t.table_name,
                        t.menu_item_id, t.catalog_item_id, t.name, t.quantity, t.unit_code, t.station_routing_key,
                        NullIfEmpty(t.restaurant_section_id), NullIfAbsentOrEmpty(t.course),
                        NullIfAbsentOrEmpty(t.comment), t.status, DBTime(t.created_at), DBTime(t.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// The id is bound as given, without the trimming that the event lookups do.
Result<kitchen::Ticket> KitchenStore::GetKitchenTicket(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, std::string(kSelectTickets) + " WHERE kt.id = ?", {id});
  kitchen::Ticket out;
  if (auto scanned = ScanKitchenTicket(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<std::vector<kitchen::Ticket>> KitchenStore::ListKitchenTickets(const Context& ctx,
                                                                      const kitchen::TicketListQuery& q) {
  std::string where = " WHERE kt.restaurant_id = ?";
  // Arguments follow the order of the "?" marks in the text, so each optional filter adds its
  // clause and its value together.
  std::vector<Arg> args{TrimSpace(q.restaurant_id)};
  // The status is bound as given; only an empty one means any.
  if (!q.status.empty()) {
    where += " AND kt.status = ?";
    args.emplace_back(q.status);
  }
  if (!IsBlank(q.station)) {
    where += " AND kt.station_routing_key = ?";
    args.emplace_back(TrimSpace(q.station));
  }
  args.emplace_back(q.limit >= 1 && q.limit <= kMaxTicketLimit ? q.limit : kDefaultTicketLimit);
  args.emplace_back(q.offset < 0 ? 0 : q.offset);
  // Oldest first, with the id settling equal times, which keeps page borders fixed while the rows
  // do not change.
  return QueryTickets(
      ctx, std::string(kSelectTickets) + where + " ORDER BY kt.created_at ASC, kt.id ASC LIMIT ? + 0 OFFSET ?", args);
}

Result<std::vector<kitchen::Ticket>> KitchenStore::QueryTickets(const Context& ctx, std::string_view sql,
                                                                std::span<const Arg> args) {
  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<kitchen::Ticket> out;
  while (rows->Next()) {
    kitchen::Ticket t;
    if (auto scanned = ScanKitchenTicket(*rows, t); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(t));
  }
  // A failed read ends the loop just as the last row does; only this check tells them apart, and
  // the rows gathered so far are dropped.
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

// Builds one of three queries: a page of live orders, all live orders, or every ticket that has an
// order row. All of them end with the same station filter and sort, and the result is a flat list
// of tickets in time order, not grouped by order.
Result<std::vector<kitchen::OrderTicket>> KitchenStore::ListKitchenOrderQueueTickets(
    const Context& ctx, const kitchen::OrderQueueQuery& q) {
  // Trimmed once here because the same value is bound several times; a station of spaces alone
  // becomes empty and sets no filter.
  const std::string restaurant(TrimSpace(q.restaurant_id));
  const std::string station(TrimSpace(q.station));
  // The column is unqualified for use inside the subqueries, where kitchen_tickets is the only
  // table in FROM. The outer query filters on kt.station_routing_key further down.
  const std::string_view at_station = station.empty() ? "" : " AND station_routing_key = ?";
  std::vector<Arg> args;
  std::string sql(kSelectQueueColumns);
  if (q.live_orders_only && q.page_orders) {
    // The page of orders in the queue's order (an order's place is its oldest
    // ticket's), then only their tickets: a busy kitchen's live queue holds
    // hundreds of orders, a screen shows one page of them. Each live order is
    // placed once, by the first of its tickets in time order and one probe
    // for its order row, however many tickets it has. The "+" keeps the
    // restaurant's index, which walks the whole history, out of the choice.
    sql += " FROM (SELECT live.order_id, (SELECT MIN(created_at) FROM kitchen_tickets"
           " WHERE order_id = live.order_id AND +restaurant_id = ?";
    sql += at_station;
    // DISTINCT gives each live order one row before its place is worked out. Live is judged by
    // unfinished tickets, but first_at is the oldest of all its tickets, finished ones too: served
    // at 04:50 and new at 05:02 places the order at 04:50.
    sql += ") AS first_at FROM (SELECT DISTINCT order_id FROM kitchen_tickets WHERE restaurant_id = ?";
    sql += at_station;
    // The check for the order row sits before LIMIT, so a ticket without an order cannot use up a
    // place on the page. CROSS JOIN makes SQLite keep the page as the outer loop and look up
    // tickets per order.
    sql += " AND status NOT IN ('served', 'cancelled')) live"
           " WHERE EXISTS (SELECT 1 FROM orders WHERE id = live.order_id)"
           " ORDER BY first_at, live.order_id LIMIT ? + 0 OFFSET ?) page"
           " CROSS JOIN kitchen_tickets kt ON kt.order_id = page.order_id JOIN orders o ON o.id = kt.order_id"
           " WHERE +kt.restaurant_id = ?";
    // Two rounds, for the two subqueries in text order. With station Hot the full list is
    // restaurant, Hot, restaurant, Hot, limit, offset, restaurant, Hot; without a station it is
    // restaurant, restaurant, limit, offset, restaurant.
    for (int i = 0; i < 2; ++i) {
      args.emplace_back(restaurant);
      if (!station.empty()) args.emplace_back(station);
    }
    // Bound as the caller gave it: the 1 to 100 rule of the ticket list is not applied to pages of
    // orders.
    args.emplace_back(q.limit);
    args.emplace_back(q.offset < 0 ? 0 : q.offset);
    args.emplace_back(restaurant);
  } else if (q.live_orders_only) {
    // Unpaged: the kitchen service groups the tickets by order and pages the
    // orders after its status filter, which a row limit would cut apart.
    // Every ticket of an order still in the kitchen, found through the small
    // index of unfinished tickets.
    sql += kFromQueueTickets;
    // The subquery picks the orders and the outer query reads their tickets again, so finished
    // tickets of a live order come along.
    sql += " WHERE kt.order_id IN (SELECT order_id FROM kitchen_tickets WHERE restaurant_id = ?";
    sql += at_station;
    sql += " AND status NOT IN ('served', 'cancelled')) AND +kt.restaurant_id = ?";
    args.emplace_back(restaurant);
    if (!station.empty()) args.emplace_back(station);
    args.emplace_back(restaurant);
  } else {
    sql += kFromQueueTickets;
    sql += " WHERE kt.restaurant_id = ?";
    args.emplace_back(restaurant);
  }
  // Comes after the branches so that its "?" is the last in the text and its value the last in
  // args. With a station, an order contributes only that station's tickets.
  if (!station.empty()) {
    sql += " AND kt.station_routing_key = ?";
    args.emplace_back(station);
  }
  sql += " ORDER BY kt.created_at ASC, kt.id ASC";

  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(NormalizeErr(rows.error()));
  std::vector<kitchen::OrderTicket> out;
  while (rows->Next()) {
    kitchen::OrderTicket t;
    // The extra destination takes o.edge_order_id, the column appended after the ticket's own.
    if (auto scanned = ScanKitchenTicket(*rows, t, t.edge_order_id); !scanned) {
      return Fail(NormalizeErr(scanned.error()));
    }
    out.push_back(std::move(t));
  }
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

// Writes whatever status it is given; whether the move from the old status is allowed is not
// checked here.
Status KitchenStore::UpdateKitchenTicketStatus(const Context& ctx, std::string_view id, std::string_view status,
                                               std::string_view now) {
  auto changed =
      execer(ctx).Exec(ctx, "UPDATE kitchen_tickets SET status = ?, updated_at = ? WHERE id = ?", {status, DBTimeText(now), id});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  // SQLite counts matched rows even if the values stay the same, so zero means there is no such
  // ticket, and setting the same status again succeeds.
  if (*changed == 0) return Fail(Error(domain::ErrNotFound));
  return {};
}

// Replaces both details on every ticket of the line. An absent value clears the column instead of
// leaving it, so a caller changing one must pass the other too. A line without tickets is no
// error.
Status KitchenStore::UpdateKitchenTicketLineDetails(const Context& ctx, std::string_view order_line_id,
                                                    const std::optional<std::string>& course,
                                                    const std::optional<std::string>& comment, std::string_view now) {
  auto changed = execer(ctx).Exec(
      ctx, "UPDATE kitchen_tickets SET course = ?, comment = ?, updated_at = ? WHERE order_line_id = ?",
      {NullIfAbsentOrEmpty(course), NullIfAbsentOrEmpty(comment), DBTimeText(now), TrimSpace(order_line_id)});
  if (!changed) return Fail(NormalizeErr(changed.error()));
  return {};
}

// A blank actor is stored as NULL. An event id already present is refused as a duplicate, while a
// repeated command id is not.
Status KitchenStore::CreateKitchenTicketEvent(const Context& ctx, const kitchen::TicketEvent& e) {
  auto done =
      execer(ctx).Exec(ctx, kInsertEvent,
                       {e.id, e.ticket_id, e.order_line_id, e.from_status, e.to_status, e.command_id,
                        NullIfEmpty(TrimSpace(e.actor_employee_id)), DBTime(e.occurred_at), DBTime(e.created_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<kitchen::TicketEvent> KitchenStore::GetKitchenTicketEventByCommandID(const Context& ctx,
                                                                            std::string_view command_id) {
  return ReadEvent(queryer(ctx).QueryRow(ctx, kEventByCommand, {TrimSpace(command_id)}));
}

Result<kitchen::TicketEvent> KitchenStore::GetLatestKitchenServedEvent(const Context& ctx, std::string_view ticket_id) {
  return ReadEvent(queryer(ctx).QueryRow(ctx, kLatestServedEvent, {TrimSpace(ticket_id)}));
}

// COUNT yields a row even when nothing matches, so an unknown ticket gives 0 and not the not-found
// error.
Result<int64_t> KitchenStore::CountKitchenServedEvents(const Context& ctx, std::string_view ticket_id) {
  int64_t count = 0;
  auto scanned = queryer(ctx).QueryRow(ctx, kCountServedEvents, {TrimSpace(ticket_id)}).Scan(count);
  if (!scanned) return Fail(NormalizeErr(scanned.error()));
  return count;
}

}  // namespace tarvos::pos::infra::sqlite
