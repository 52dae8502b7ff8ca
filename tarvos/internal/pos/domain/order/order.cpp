/*
 * Computes the amounts of an order and converts orders, lines, modifiers and closed-order rows to
 * JSON and back. Amounts build up in steps: a modifier's total goes into its line's total, and the
 * active lines' totals go into the order's. Each step reads the stored total_price of the level
 * below instead of computing it again, so after a change the caller must store the new totals from
 * the modifiers upwards. The JSON methods copy amounts as they stand and compute nothing.
 */
#include "tarvos/internal/pos/domain/order/order.h"

#include "tarvos/internal/pos/domain/wire/object_text.h"

namespace tarvos::pos::domain::order {

// Closed, cancelled, empty and unknown texts all give false; the match is exact.
bool IsActiveOrderStatus(std::string_view status) {
  return status == kOrderStatusOpen || status == kOrderStatusLocked;
}

// Returns the product without storing it; the caller assigns total_price.
int64_t LineModifier::ComputeTotalPrice() const { return unit_price * quantity; }

// Like the modifier's method, this leaves total_price untouched. Two units at 500 with one
// modifier totalling 100 give 2 x 500 + 100 = 1100, not 1200, because the modifier is added once
// per line.
int64_t OrderLine::ComputeTotalPrice() const {
  int64_t sum = unit_price * quantity;
  // Uses the stored total, so a modifier whose quantity has just changed needs its own total_price
  // set first.
  for (const auto& m : modifiers) sum += m.total_price;
  return sum;
}

// Needs the lines loaded with their total_price set. Without lines the subtotal is 0 and the total
// comes from the three other amounts alone.
void Order::ComputeTotals() {
  // Starting from 0 makes a repeated call give the same result instead of adding the lines twice.
  subtotal = 0;
  for (const auto& line : lines) {
    // Voided lines stay in the list but cost nothing: an active line of 1100 and a voided one of
    // 300 give a subtotal of 1100.
    if (line.status == kOrderLineStatusActive) subtotal += line.total_price;
  }
  // The other three amounts are inputs here. With a subtotal of 1100, a surcharge of 50, tax of 0
  // and a discount of 100, the total is 1050.
  total = subtotal + surcharge_total + tax_total - discount_total;
}

wire::Json LineModifier::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "order_line_id", order_line_id);
  wire::Put(j, "modifier_group_id", modifier_group_id);
  wire::Put(j, "modifier_option_id", modifier_option_id);
  wire::Put(j, "name", name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_price", unit_price);
  wire::Put(j, "total_price", total_price);
  return j;
}

::platform::Result<LineModifier> LineModifier::FromJSON(const wire::Json& j) {
  LineModifier v;
  wire::Reader r(j, "LineModifier");
  r.Field("id", v.id)
      .Field("order_line_id", v.order_line_id)
      .Field("modifier_group_id", v.modifier_group_id)
      .Field("modifier_option_id", v.modifier_option_id)
      .Field("name", v.name)
      .Field("quantity", v.quantity)
      .Field("unit_price", v.unit_price)
      .Field("total_price", v.total_price);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json OrderLine::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "order_id", order_id);
  wire::Put(j, "menu_item_id", menu_item_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  // Category and tag disappear when empty, whereas the tax profile, course and comment below
  // disappear when unset.
  wire::PutOmitEmpty(j, "category_id", category_id);
  wire::PutOmitEmpty(j, "tag_id", tag_id);
  wire::Put(j, "name", name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_price", unit_price);
  wire::Put(j, "total_price", total_price);
  wire::Put(j, "currency_code", currency_code);
  wire::PutOptional(j, "tax_profile_id", tax_profile_id);
  wire::PutOptional(j, "course", course);
  wire::PutOptional(j, "comment", comment);
  // A line without modifiers has no such key, and reads back with an empty vector.
  wire::PutOmitEmpty(j, "modifiers", modifiers);
  wire::Put(j, "status", status);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<OrderLine> OrderLine::FromJSON(const wire::Json& j) {
  OrderLine v;
  wire::Reader r(j, "OrderLine");
  r.Field("id", v.id)
      .Field("order_id", v.order_id)
      .Field("menu_item_id", v.menu_item_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("category_id", v.category_id)
      .Field("tag_id", v.tag_id)
      .Field("name", v.name)
      .Field("quantity", v.quantity)
      .Field("unit_price", v.unit_price)
      .Field("total_price", v.total_price)
      .Field("currency_code", v.currency_code)
      .Field("tax_profile_id", v.tax_profile_id)
      .Field("course", v.course)
      .Field("comment", v.comment)
      .Field("modifiers", v.modifiers)
      .Field("status", v.status)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at);
  // Also reports errors from the nested modifiers, so one bad modifier fails the line.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Renaming or dropping a key here changes the order events as well, since they carry this same
// form.
wire::Json Order::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "edge_order_id", edge_order_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "status", status);
  wire::Put(j, "table_id", table_id);
  wire::Put(j, "table_name", table_name);
  wire::Put(j, "guest_count", guest_count);
  // The totals are written as last set, so ComputeTotals has to run before this when lines have
  // changed.
  wire::Put(j, "subtotal", subtotal);
  wire::Put(j, "discount_total", discount_total);
  wire::Put(j, "surcharge_total", surcharge_total);
  wire::Put(j, "tax_total", tax_total);
  wire::Put(j, "total", total);
  wire::Put(j, "opened_at", opened_at);
  wire::PutOptional(j, "closed_at", closed_at);
  wire::PutOptional(j, "cancelled_at", cancelled_at);
  wire::PutOptional(j, "reversed_from_order_id", reversed_from_order_id);
  wire::PutOptional(j, "reversal_operation_id", reversal_operation_id);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  // An order read without its lines and an order that has none look the same in the JSON: neither
  // has the key.
  wire::PutOmitEmpty(j, "lines", lines);
  wire::PutOptional(j, "check", check);
  return j;
}

::platform::Result<Order> Order::FromJSON(const wire::Json& j) {
  Order v;
  wire::Reader r(j, "Order");
  r.Field("id", v.id)
      .Field("edge_order_id", v.edge_order_id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("device_id", v.device_id)
      .Field("shift_id", v.shift_id)
      .Field("status", v.status)
      .Field("table_id", v.table_id)
      .Field("table_name", v.table_name)
      .Field("guest_count", v.guest_count)
      .Field("subtotal", v.subtotal)
      .Field("discount_total", v.discount_total)
      .Field("surcharge_total", v.surcharge_total)
      .Field("tax_total", v.tax_total)
      .Field("total", v.total)
      .Field("opened_at", v.opened_at)
      .Field("closed_at", v.closed_at)
      .Field("cancelled_at", v.cancelled_at)
      .Field("reversed_from_order_id", v.reversed_from_order_id)
      .Field("reversal_operation_id", v.reversal_operation_id)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("lines", v.lines)
      .Field("check", v.check);
  // A failure in a nested line or in the check ends up here and rejects the whole order.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json OrderSummary::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "table_name", table_name);
  wire::Put(j, "opened_at", opened_at);
  wire::PutOptional(j, "closed_at", closed_at);
  wire::Put(j, "total", total);
  wire::Put(j, "status", status);
  wire::PutOptional(j, "check", check);
  return j;
}

// Must follow ToJSON member by member, in the same order, because both are meant to give the same
// text. A member added to one belongs in the other and in FromJSON.
void OrderSummary::AppendJSON(std::string& out) const {
  wire::ObjectText o(out);
  o.Put("id", id)
      .Put("table_name", table_name)
      .Put("opened_at", opened_at)
      .PutOptional("closed_at", closed_at)
      .Put("total", total)
      .Put("status", status);
  // The check writes its own text right behind the key, with no value built in between. The key is
  // opened only when there is a check, which matches PutOptional in ToJSON.
  if (check) check->AppendJSON(o.Member("check"));
  // Closing comes after the nested check, which is still a member of this object.
  o.Close();
}

::platform::Result<OrderSummary> OrderSummary::FromJSON(const wire::Json& j) {
  OrderSummary v;
  wire::Reader r(j, "OrderSummary");
  r.Field("id", v.id)
      .Field("table_name", v.table_name)
      .Field("opened_at", v.opened_at)
      .Field("closed_at", v.closed_at)
      .Field("total", v.total)
      .Field("status", v.status)
      .Field("check", v.check);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::order
