/*
 * Turns order, line and modifier records into rows of three SQLite tables and back. A read appends
 * its conditions to a shared column list and hands each row to the decoder that lists its targets
 * in the same order, so a column list and its decoder have to change together. Line reads then run
 * a further query per line to attach its modifiers, while order reads stop at the order row.
 * Writes bind the fields of the record as given and compute no totals or statuses. No method opens
 * a transaction, so a caller that needs several calls to hold together must provide one.
 */
#include "tarvos/internal/pos/infra/sqlite/order_store.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Rows;
namespace order = ::tarvos::pos::domain::order;

// The same sixteen columns, bare and qualified for the join with tables.
constexpr std::string_view kOrderColumns =
    "SELECT id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, guest_count, "
    "opened_at, closed_at, cancelled_at, reversed_from_order_id, reversal_operation_id, created_at, updated_at "
    "FROM orders";
// Every column carries the o. prefix because tables has an id and a restaurant_id of its own, and
// the bare names would be ambiguous in the join.
constexpr std::string_view kJoinedOrderColumns =
    "SELECT o.id, o.edge_order_id, o.restaurant_id, o.device_id, o.shift_id, o.status, o.table_id, o.table_name, "
    "o.guest_count, o.opened_at, o.closed_at, o.cancelled_at, o.reversed_from_order_id, o.reversal_operation_id, "
    "o.created_at, o.updated_at FROM orders o JOIN tables t ON t.id = o.table_id";

// Seventeen columns, in the order in which ScanLine names its targets. Two neighbours of the same
// type swapped here, such as course and comment, would be read into each other's field without an
// error.
constexpr std::string_view kLineColumns =
    "SELECT id, order_id, menu_item_id, catalog_item_id, category_id, tag_id, name, quantity, unit_price, "
    "total_price, currency_code, tax_profile_id, course, comment, status, created_at, updated_at FROM order_lines";

constexpr std::string_view kModifierColumns =
    "SELECT id, order_line_id, modifier_group_id, modifier_option_id, name, quantity, unit_price, total_price "
    "FROM order_line_modifiers";

// The eight placeholders are filled by position, so the argument list in CreateOrderLineModifier
// has to follow this column order.
constexpr std::string_view kInsertModifier =
    "INSERT INTO order_line_modifiers (id, order_line_id, modifier_group_id, modifier_option_id, name, quantity, "
    "unit_price, total_price) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// One decoder per record serves the single-row read and the cursor. The
// amounts, lines and check of an order are left for Sales to fill.
template <class Source>
Status ScanOrder(const Source& src, order::Order& out) {
  // Times are scanned as text into locals and converted only once the whole row has been read.
  std::string opened_at, created_at, updated_at;
  // CreateOrder stores NULL in both columns, so an order that is still active normally has no
  // value here; the optionals let the scan accept that.
  std::optional<std::string> closed_at, cancelled_at;
  auto scanned = src.Scan(out.id, out.edge_order_id, out.restaurant_id, out.device_id, out.shift_id, out.status,
                          out.table_id, out.table_name, out.guest_count, opened_at, closed_at, cancelled_at,
                          out.reversed_from_order_id, out.reversal_operation_id, created_at, updated_at);
  // The scan writes straight into out, so after a failure its contents are not to be used. The
  // single-row reads return the error and drop the record.
  if (!scanned) return scanned;
  out.opened_at = ParseDBTime(opened_at);
  out.closed_at = TimePtr(closed_at);
  out.cancelled_at = TimePtr(cancelled_at);
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// Leaves out.modifiers alone: those rows live in another table, and the line reads attach them
// afterwards.
template <class Source>
Status ScanLine(const Source& src, order::OrderLine& out) {
  // Both columns can be NULL, but the record holds plain strings. A NULL tag_id becomes "" below,
  // the counterpart of NullIfEmpty in CreateOrderLine.
  std::optional<std::string> category_id, tag_id;
  std::string created_at, updated_at;
  auto scanned = src.Scan(out.id, out.order_id, out.menu_item_id, out.catalog_item_id, category_id, tag_id, out.name,
                          out.quantity, out.unit_price, out.total_price, out.currency_code, out.tax_profile_id,
                          out.course, out.comment, out.status, created_at, updated_at);
  if (!scanned) return scanned;
  out.category_id = category_id.value_or("");
  out.tag_id = tag_id.value_or("");
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// Takes Rows only, not a template like the other two, because modifiers are always read as a list.
Status ScanModifier(const Rows& src, order::LineModifier& out) {
  return src.Scan(out.id, out.order_line_id, out.modifier_group_id, out.modifier_option_id, out.name, out.quantity,
                  out.unit_price, out.total_price);
}

}  // namespace

// Inserts the order row alone. Lines held by the record are not written; each needs its own
// CreateOrderLine call.
Status OrderStore::CreateOrder(const Context& ctx, const order::Order& o) {
  // The closing and cancelling times belong to the status writes, whatever
  // the new record holds.
  return Written(execer(ctx).Exec(
      ctx,
      "INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
      "guest_count, opened_at, closed_at, cancelled_at, reversed_from_order_id, reversal_operation_id, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {o.id, o.edge_order_id, o.restaurant_id, o.device_id, o.shift_id, o.status, o.table_id, o.table_name,
       o.guest_count, DBTime(o.opened_at), std::nullopt, std::nullopt, o.reversed_from_order_id,
       o.reversal_operation_id, DBTime(o.created_at), DBTime(o.updated_at)}));
}

Result<order::Order> OrderStore::GetOrder(const Context& ctx, std::string_view id) {
  // The result of QueryRow is not checked here: a failure shows up when ScanOrder reads the row,
  // and NormalizeErr then translates it.
  auto row = queryer(ctx).QueryRow(ctx, std::string(kOrderColumns) + " WHERE id = ?", {id});
  order::Order out;
  if (auto st = ScanOrder(row, out); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

// If several active orders match, the one opened last wins: with orders opened at 10:00 and 11:00,
// both open or locked, the 11:00 one is returned. The sort works on the stored form of opened_at,
// so what DBTime writes has to sort in time order.
Result<order::Order> OrderStore::GetActiveOrderByDeviceAndTable(const Context& ctx, std::string_view device_id,
                                                                std::string_view table_id) {
  auto row = queryer(ctx).QueryRow(ctx,
                                   std::string(kOrderColumns) +
                                       " WHERE device_id = ? AND table_id = ? AND status IN ('open', 'locked')"
                                       " ORDER BY opened_at DESC LIMIT 1",
                                   {device_id, table_id});
  order::Order out;
  if (auto st = ScanOrder(row, out); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

// The restaurant is bound twice, so the order and its table must both belong to it. The hall is
// taken from the table row and not from the order, so an order follows its table when that is
// moved to another hall. Oldest orders come first.
Result<std::vector<order::Order>> OrderStore::ListActiveOrdersByRestaurantAndHall(const Context& ctx,
                                                                                  std::string_view restaurant_id,
                                                                                  std::string_view hall_id) {
  return ListOrders(ctx,
                    std::string(kJoinedOrderColumns) +
                        " WHERE o.restaurant_id = ? AND t.restaurant_id = ? AND t.hall_id = ?"
                        " AND o.status IN ('open', 'locked') ORDER BY o.opened_at ASC",
                    {restaurant_id, restaurant_id, hall_id});
}

// Covers the orders of every device, unlike GetActiveOrderByDeviceAndTable. The most recently
// changed order comes first; opened_at and then id settle equal times, which keeps the sequence
// stable between calls.
Result<std::vector<order::Order>> OrderStore::ListActiveOrdersByRestaurantAndTable(const Context& ctx,
                                                                                   std::string_view restaurant_id,
                                                                                   std::string_view table_id) {
  return ListOrders(ctx,
                    std::string(kOrderColumns) +
                        " WHERE restaurant_id = ? AND table_id = ? AND status IN ('open', 'locked')"
                        " ORDER BY updated_at DESC, opened_at DESC, id DESC",
                    {restaurant_id, table_id});
}

// The statement must select the sixteen order columns in the order ScanOrder expects. Callers pass
// a temporary string as sql, which is sound because the rows are all read before this returns.
Result<std::vector<order::Order>> OrderStore::ListOrders(const Context& ctx, std::string_view sql,
                                                         std::initializer_list<Arg> args) {
  return ReadAll<order::Order>(queryer(ctx).Query(ctx, sql, args), ScanOrder<Rows>);
}

// The status writes do not look at the rows changed: an unknown id is no error.
Status OrderStore::UpdateOrderOpen(const Context& ctx, const order::Order& o) {
  // The status stored is the one in o, not one implied by the method, so the caller sets it first.
  // closed_at and cancelled_at keep whatever the row already holds.
  return Written(execer(ctx).Exec(ctx, "UPDATE orders SET status = ?, updated_at = ? WHERE id = ?",
                                  {o.status, DBTime(o.updated_at), o.id}));
}

Status OrderStore::UpdateOrderLocked(const Context& ctx, const order::Order& o) {
  return Written(execer(ctx).Exec(ctx, "UPDATE orders SET status = ?, updated_at = ? WHERE id = ?",
                                  {o.status, DBTime(o.updated_at), o.id}));
}

// closed_at is overwritten even when o carries none, so the record passed in must already hold the
// closing time. cancelled_at is not touched.
Status OrderStore::UpdateOrderClosed(const Context& ctx, const order::Order& o) {
  return Written(execer(ctx).Exec(ctx, "UPDATE orders SET status = ?, closed_at = ?, updated_at = ? WHERE id = ?",
                                  {o.status, OptionalTime(o.closed_at), DBTime(o.updated_at), o.id}));
}

// Mirrors UpdateOrderClosed with cancelled_at, and leaves closed_at as it is.
Status OrderStore::UpdateOrderCancelled(const Context& ctx, const order::Order& o) {
  return Written(execer(ctx).Exec(ctx,
                                  "UPDATE orders SET status = ?, cancelled_at = ?, updated_at = ? WHERE id = ?",
                                  {o.status, OptionalTime(o.cancelled_at), DBTime(o.updated_at), o.id}));
}

// line.modifiers is not written here; each modifier is stored by a call of its own.
Status OrderStore::CreateOrderLine(const Context& ctx, const order::OrderLine& line) {
  return Written(execer(ctx).Exec(
      ctx,
      "INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, category_id, tag_id, name, quantity, "
      "unit_price, total_price, currency_code, tax_profile_id, course, comment, status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {line.id, line.order_id, line.menu_item_id, line.catalog_item_id, NullIfEmpty(line.category_id),
       NullIfEmpty(line.tag_id), line.name, line.quantity, line.unit_price, line.total_price, line.currency_code,
       line.tax_profile_id, line.course, line.comment, line.status, DBTime(line.created_at),
       DBTime(line.updated_at)}));
}

Status OrderStore::CreateOrderLineModifier(const Context& ctx, const order::LineModifier& modifier) {
  return Written(execer(ctx).Exec(ctx, kInsertModifier,
                                  {modifier.id, modifier.order_line_id, modifier.modifier_group_id,
                                   modifier.modifier_option_id, modifier.name, modifier.quantity, modifier.unit_price,
                                   modifier.total_price}));
}

// An empty list simply clears the line. Rows are deleted by the order_line_id argument but
// inserted under each modifier's own order_line_id, so the caller has to keep the two equal;
// otherwise the new rows land on another line.
Status OrderStore::ReplaceOrderLineModifiers(const Context& ctx, std::string_view order_line_id,
                                             const std::vector<order::LineModifier>& modifiers) {
  // No transaction of its own: the caller's makes the replacement atomic.
  if (auto st = Written(execer(ctx).Exec(ctx, "DELETE FROM order_line_modifiers WHERE order_line_id = ?",
                                         {order_line_id}));
      !st) {
    return st;
  }
  for (const auto& modifier : modifiers) {
    // Stops at the first failure, with the delete and the earlier inserts already executed. The
    // caller must roll back to get the old modifiers back.
    if (auto st = CreateOrderLineModifier(ctx, modifier); !st) return st;
  }
  return {};
}

Result<order::OrderLine> OrderStore::GetOrderLine(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, std::string(kLineColumns) + " WHERE id = ?", {id});
  order::OrderLine out;
  if (auto st = ScanLine(row, out); !st) return Fail(NormalizeErr(st.error()));
  // Looks up by the id just read. An error from this second query is passed on without
  // NormalizeErr.
  auto modifiers = ListOrderLineModifiers(ctx, out.id);
  if (!modifiers) return Fail(modifiers.error());
  out.modifiers = std::move(*modifiers);
  return out;
}

// Costs one query for the lines and one more per line, so an order with five lines takes six.
// Lines with the same created_at have no fixed order among themselves.
Result<std::vector<order::OrderLine>> OrderStore::ListOrderLines(const Context& ctx, std::string_view order_id) {
  // ReadAll has closed the cursor when it returns: outside a transaction the
  // modifier queries below need the connection it held.
  auto lines = ReadAll<order::OrderLine>(
      queryer(ctx).Query(ctx, std::string(kLineColumns) + " WHERE order_id = ? ORDER BY created_at ASC", {order_id}),
      ScanLine<Rows>);
  if (!lines) return lines;
  for (auto& line : *lines) {
    auto modifiers = ListOrderLineModifiers(ctx, line.id);
    // One failed modifier query fails the whole call, so a caller never receives lines with part
    // of their modifiers missing.
    if (!modifiers) return Fail(modifiers.error());
    line.modifiers = std::move(*modifiers);
  }
  return lines;
}

// Serves both line reads, so a line shows its modifiers in the same sequence whether fetched alone
// or with its order.
Result<std::vector<order::LineModifier>> OrderStore::ListOrderLineModifiers(const Context& ctx,
                                                                            std::string_view line_id) {
  // Identifiers are time-ordered: by id is the order of creation.
  return ReadAll<order::LineModifier>(
      queryer(ctx).Query(ctx, std::string(kModifierColumns) + " WHERE order_line_id = ? ORDER BY id ASC", {line_id}),
      ScanModifier);
}

Status OrderStore::UpdateOrderLine(const Context& ctx, const order::OrderLine& line) {
  // total_price is stored as given, not derived from quantity: raising quantity from 2 to 3 needs
  // the new total in the same record. unit_price, course and comment are not written, so changes
  // to them in line are ignored here.
  return WrittenOne(execer(ctx).Exec(
      ctx, "UPDATE order_lines SET quantity = ?, total_price = ?, status = ?, updated_at = ? WHERE id = ?",
      {line.quantity, line.total_price, line.status, DBTime(line.updated_at), line.id}));
}

// Writes only the course and the comment, so an outdated quantity, total or status in line cannot
// overwrite the stored one.
Status OrderStore::UpdateOrderLineDetails(const Context& ctx, const order::OrderLine& line) {
  return WrittenOne(execer(ctx).Exec(ctx, "UPDATE order_lines SET course = ?, comment = ?, updated_at = ? WHERE id = ?",
                                     {line.course, line.comment, DBTime(line.updated_at), line.id}));
}

}  // namespace tarvos::pos::infra::sqlite
