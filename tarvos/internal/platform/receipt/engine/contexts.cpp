/*
 * Turns print records into the scopes of named values that templates read, and sets the copy mark
 * on records taken from stored snapshots. A snapshot first goes through its projection, which
 * copies it and overwrites copy_marker; Bind then picks the overload for the record's type and
 * chains Put calls on a local Binder, whose Done hands the scope over. Nested vectors become lists
 * of scopes through ListOf and the small per-item functions. Bind does not derive the mark itself,
 * so projection has to come before binding. Nothing is shared between calls.
 */
#include "tarvos/internal/platform/receipt/engine/contexts.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tarvos::platform::receipt::engine {
namespace {

// The field name of a template key: "cash_session_short_id" is
// "CashSessionShortID"; the words "id" and "qr" are written in capitals.
std::string FieldName(std::string_view key) {
  std::string field;
  // The bound is <= so that the last word, which has no underscore after it, is handled like the
  // others. For "qr_payload" the words are 0 to 2 and 3 to 10, giving "QRPayload"; start then
  // becomes 11 and the loop ends. An empty key passes once and yields an empty name.
  for (size_t start = 0; start <= key.size();) {
    size_t end = std::min(key.find('_', start), key.size());
    std::string_view word = key.substr(start, end - start);
    // Matches whole words only, so a word that merely contains "id" just gets its first letter
    // raised.
    if (word == "id" || word == "qr") {
      for (char ch : word) field += static_cast<char>(ch - 'a' + 'A');
    } else if (!word.empty()) {
      // Only a to z is raised; a digit or other character in first place is kept as it is.
      field += static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 'a' + 'A' : word[0]);
      field += word.substr(1);
    }
    start = end + 1;
  }
  return field;
}

// Fills a scope with each field under both of its names.
class Binder {
 public:
  // The order matters: the first insert copies the value and the second moves it, so swapping them
  // without moving std::move too would store an emptied value under the field name. Putting the
  // same key again replaces both entries.
  Binder& Put(std::string_view key, Value value) {
    scope_.insert_or_assign(FieldName(key), value);
    scope_.insert_or_assign(std::string(key), std::move(value));
    return *this;
  }
  // Must be the last call on a Binder, as it moves the scope out.
  Scope Done() { return std::move(scope_); }

 private:
  Scope scope_;
};

// Keeps the order of the items, which is the order a template's each loop prints them in. An empty
// vector gives an empty list, not null.
template <class T, class F>
Value ListOf(const std::vector<T>& items, F bind) {
  List list;
  list.reserve(items.size());
  for (const T& item : items) list.emplace_back(bind(item));
  return list;
}

// The fields several documents share, named alike in each context.
template <class C>
void PutVenue(Binder& b, const C& c) {
  b.Put("restaurant_name", c.restaurant_name)
      .Put("restaurant_address", c.restaurant_address)
      .Put("cashier_name", c.cashier_name)
      .Put("shift_number", c.shift_number)
      .Put("business_date", c.business_date);
}

// The digits are optional in the records; when absent they are bound as null, so the name exists
// in every scope built with this.
template <class C>
void PutCurrency(Binder& b, const C& c) {
  b.Put("currency_code", c.currency_code)
      .Put("currency_minor_unit_digits", c.currency_minor_unit_digits)
      .Put("currency_symbol", c.currency_symbol);
}

// Binds the mark as the record holds it, without checking it against is_copy.
template <class C>
void PutCopy(Binder& b, const C& c) {
  b.Put("is_copy", c.is_copy).Put("copy_marker", c.copy_marker);
}
// The chain runs on a temporary Binder, which lives until the end of the statement; Done moves the
// scope out before it goes.
Scope BindModifier(const PrecheckModifier& m) {
  return Binder().Put("name", m.name).Put("price_minor", m.price_minor).Done();
}

// Modifiers become a list nested in the line's own scope, so a template can loop over them inside
// its loop over lines.
Scope BindLine(const PrecheckLine& l) {
  return Binder()
      .Put("name", l.name)
      .Put("quantity", l.quantity)
      .Put("unit_price_minor", l.unit_price_minor)
      .Put("total_minor", l.total_minor)
      .Put("modifiers", ListOf(l.modifiers, BindModifier))
      .Put("is_service", l.is_service)
      .Put("qr_enabled", l.qr_enabled)
      .Done();
}

Scope BindTax(const TaxComponent& t) {
  return Binder().Put("name", t.name).Put("base_minor", t.base_minor).Put("amount_minor", t.amount_minor).Done();
}

Scope BindDiscount(const DiscountComponent& d) {
  return Binder().Put("name", d.name).Put("amount_minor", d.amount_minor).Done();
}

// Amounts are passed on as stored: net_minor is not recomputed from captured and refunded.
Scope BindPaymentLine(const CashSessionReportPaymentLine& p) {
  return Binder()
      .Put("method", p.method)
      .Put("method_name", p.method_name)
      .Put("affects_cash_drawer", p.affects_cash_drawer)
      .Put("captured_minor", p.captured_minor)
      .Put("refund_minor", p.refund_minor)
      .Put("net_minor", p.net_minor)
      .Done();
}

Scope BindDrawerLine(const CashSessionReportDrawerLine& d) {
  return Binder()
      .Put("event_type", d.event_type)
      .Put("amount_minor", d.amount_minor)
      .Put("event_count", d.event_count)
      .Put("is_monetary", d.is_monetary)
      .Done();
}

}  // namespace

// The shared helpers are templates that read members by name, so renaming one of those members in
// a single record stops the build.
Scope Bind(const PrecheckPrintContext& c) {
  Binder b;
  PutVenue(b, c);
  PutCurrency(b, c);
  PutCopy(b, c);
  return b.Put("opened_at", c.opened_at)
      .Put("precheck_number", c.precheck_number)
      .Put("lines", ListOf(c.lines, BindLine))
      .Put("subtotal_minor", c.subtotal_minor)
      .Put("discount_total_minor", c.discount_total_minor)
      .Put("surcharge_total_minor", c.surcharge_total_minor)
      .Put("tax_total_minor", c.tax_total_minor)
      .Put("total_minor", c.total_minor)
      .Put("taxes", ListOf(c.taxes, BindTax))
      .Put("discounts", ListOf(c.discounts, BindDiscount))
      .Put("printed_at", c.printed_at)
      .Done();
}

// validity_date_local is the optional text here: a ticket without a date binds null, not an empty
// string.
Scope Bind(const ServiceTicketPrintContext& c) {
  Binder b;
  PutVenue(b, c);
  PutCurrency(b, c);
  PutCopy(b, c);
  return b.Put("ticket_number", c.ticket_number)
      .Put("ticket_display_number", c.ticket_display_number)
      .Put("qr_payload", c.qr_payload)
      .Put("service_name", c.service_name)
      .Put("category_name", c.category_name)
      .Put("price_minor", c.price_minor)
      .Put("sale_date_local", c.sale_date_local)
      .Put("sale_time_local", c.sale_time_local)
      .Put("timezone", c.timezone)
      .Put("validity_mode", c.validity_mode)
      .Put("validity_date_local", c.validity_date_local)
      .Done();
}

// Does not use PutVenue, since this record has no restaurant_address or shift_number; the names it
// does share are put one by one. Actual cash and variance are plain numbers in which 0 may mean
// either zero or unknown, so their has_ flags are bound beside them for a template to test first.
Scope Bind(const CashSessionReportPrintContext& c) {
  Binder b;
  PutCurrency(b, c);
  PutCopy(b, c);
  return b.Put("restaurant_name", c.restaurant_name)
      .Put("sales_point_name", c.sales_point_name)
      .Put("sales_point_label", c.sales_point_label)
      .Put("device_id", c.device_id)
      .Put("device_name", c.device_name)
      .Put("cashier_name", c.cashier_name)
      .Put("cash_session_id", c.cash_session_id)
      .Put("cash_session_short_id", c.cash_session_short_id)
      .Put("session_number", c.session_number)
      .Put("business_date", c.business_date)
      .Put("opened_at", c.opened_at)
      .Put("closed_at", c.closed_at)
      .Put("status", c.status)
      .Put("opening_cash_minor", c.opening_cash_minor)
      .Put("expected_cash_minor", c.expected_cash_minor)
      .Put("actual_cash_minor", c.actual_cash_minor)
      .Put("has_actual_cash", c.has_actual_cash)
      .Put("variance_minor", c.variance_minor)
      .Put("has_variance", c.has_variance)
      .Put("gross_minor", c.gross_minor)
      .Put("refund_minor", c.refund_minor)
      .Put("cancellation_minor", c.cancellation_minor)
      .Put("net_minor", c.net_minor)
      .Put("check_count", c.check_count)
      .Put("refunded_check_count", c.refunded_check_count)
      .Put("cancelled_operation_count", c.cancelled_operation_count)
      .Put("cash_drawer_in_minor", c.cash_drawer_in_minor)
      .Put("cash_drawer_out_minor", c.cash_drawer_out_minor)
      .Put("cash_drawer_event_count", c.cash_drawer_event_count)
      .Put("cashier_confirmed", c.cashier_confirmed)
      .Put("incomplete", c.incomplete)
      .Put("freshness_marker", c.freshness_marker)
      .Put("printed_at", c.printed_at)
      .Put("payment_methods", ListOf(c.payment_methods, BindPaymentLine))
      .Put("drawer_breakdown", ListOf(c.drawer_breakdown, BindDrawerLine))
      .Done();
}

// Inside the visitor c has its concrete type, so the matching overload above is called. A type
// added to PrintContext needs its own Bind: without one, the argument would convert back to
// PrintContext and this function would call itself without end.
Scope Bind(const PrintContext& context) {
  return std::visit([](const auto& c) { return Bind(c); }, context);
}

std::string CopyMarker(bool is_copy) { return is_copy ? "COPY" : ""; }

// Snapshot and context are two names for one type, so the copy carries all fields over. The mark
// is then replaced in both cases: a stored text is cleared when is_copy is false.
PrecheckPrintContext ProjectPrecheck(const PrecheckSnapshot& s) {
  PrecheckPrintContext c = s;
  c.copy_marker = CopyMarker(s.is_copy);
  return c;
}

// Follows the same rule as ProjectPrecheck; the snapshot passed in is left unchanged.
ServiceTicketPrintContext ProjectTicket(const TicketSnapshot& s) {
  ServiceTicketPrintContext c = s;
  c.copy_marker = CopyMarker(s.is_copy);
  return c;
}

}  // namespace tarvos::platform::receipt::engine
