#include "tarvos/internal/platform/receipt/engine/contexts.h"

#include <utility>

namespace tarvos::platform::receipt::engine {
namespace {

// Fills a scope with each field under both of its names.
class Binder {
 public:
  Binder& Put(std::string_view field, std::string_view key, Value value) {
    scope_.insert_or_assign(std::string(key), value);
    scope_.insert_or_assign(std::string(field), std::move(value));
    return *this;
  }
  Scope Done() { return std::move(scope_); }

 private:
  Scope scope_;
};

template <class T, class F>
Value ListOf(const std::vector<T>& items, F bind) {
  List list;
  list.reserve(items.size());
  for (const T& item : items) list.emplace_back(bind(item));
  return list;
}

Scope BindModifier(const PrecheckModifier& m) {
  return Binder().Put("Name", "name", m.name).Put("PriceMinor", "price_minor", m.price_minor).Done();
}

Scope BindLine(const PrecheckLine& l) {
  return Binder()
      .Put("Name", "name", l.name)
      .Put("Quantity", "quantity", l.quantity)
      .Put("UnitPriceMinor", "unit_price_minor", l.unit_price_minor)
      .Put("TotalMinor", "total_minor", l.total_minor)
      .Put("Modifiers", "modifiers", ListOf(l.modifiers, BindModifier))
      .Put("IsService", "is_service", l.is_service)
      .Put("QREnabled", "qr_enabled", l.qr_enabled)
      .Done();
}

Scope BindTax(const TaxComponent& t) {
  return Binder()
      .Put("Name", "name", t.name)
      .Put("BaseMinor", "base_minor", t.base_minor)
      .Put("AmountMinor", "amount_minor", t.amount_minor)
      .Done();
}

Scope BindDiscount(const DiscountComponent& d) {
  return Binder().Put("Name", "name", d.name).Put("AmountMinor", "amount_minor", d.amount_minor).Done();
}

Scope BindPaymentLine(const CashSessionReportPaymentLine& p) {
  return Binder()
      .Put("Method", "method", p.method)
      .Put("MethodName", "method_name", p.method_name)
      .Put("AffectsCashDrawer", "affects_cash_drawer", p.affects_cash_drawer)
      .Put("CapturedMinor", "captured_minor", p.captured_minor)
      .Put("RefundMinor", "refund_minor", p.refund_minor)
      .Put("NetMinor", "net_minor", p.net_minor)
      .Done();
}

Scope BindDrawerLine(const CashSessionReportDrawerLine& d) {
  return Binder()
      .Put("EventType", "event_type", d.event_type)
      .Put("AmountMinor", "amount_minor", d.amount_minor)
      .Put("EventCount", "event_count", d.event_count)
      .Put("IsMonetary", "is_monetary", d.is_monetary)
      .Done();
}

}  // namespace

Scope Bind(const PrecheckPrintContext& c) {
  return Binder()
      .Put("RestaurantName", "restaurant_name", c.restaurant_name)
      .Put("RestaurantAddress", "restaurant_address", c.restaurant_address)
      .Put("CashierName", "cashier_name", c.cashier_name)
      .Put("ShiftNumber", "shift_number", c.shift_number)
      .Put("BusinessDate", "business_date", c.business_date)
      .Put("OpenedAt", "opened_at", c.opened_at)
      .Put("PrecheckNumber", "precheck_number", c.precheck_number)
      .Put("Lines", "lines", ListOf(c.lines, BindLine))
      .Put("SubtotalMinor", "subtotal_minor", c.subtotal_minor)
      .Put("DiscountTotalMinor", "discount_total_minor", c.discount_total_minor)
      .Put("SurchargeTotalMinor", "surcharge_total_minor", c.surcharge_total_minor)
      .Put("TaxTotalMinor", "tax_total_minor", c.tax_total_minor)
      .Put("TotalMinor", "total_minor", c.total_minor)
      .Put("CurrencyCode", "currency_code", c.currency_code)
      .Put("CurrencyMinorUnitDigits", "currency_minor_unit_digits", c.currency_minor_unit_digits)
      .Put("CurrencySymbol", "currency_symbol", c.currency_symbol)
      .Put("Taxes", "taxes", ListOf(c.taxes, BindTax))
      .Put("Discounts", "discounts", ListOf(c.discounts, BindDiscount))
      .Put("IsCopy", "is_copy", c.is_copy)
      .Put("CopyMarker", "copy_marker", c.copy_marker)
      .Put("PrintedAt", "printed_at", c.printed_at)
      .Done();
}

Scope Bind(const ServiceTicketPrintContext& c) {
  return Binder()
      .Put("TicketNumber", "ticket_number", c.ticket_number)
      .Put("TicketDisplayNumber", "ticket_display_number", c.ticket_display_number)
      .Put("QRPayload", "qr_payload", c.qr_payload)
      .Put("ServiceName", "service_name", c.service_name)
      .Put("CategoryName", "category_name", c.category_name)
      .Put("PriceMinor", "price_minor", c.price_minor)
      .Put("CurrencyCode", "currency_code", c.currency_code)
      .Put("CurrencyMinorUnitDigits", "currency_minor_unit_digits", c.currency_minor_unit_digits)
      .Put("CurrencySymbol", "currency_symbol", c.currency_symbol)
      .Put("SaleDateLocal", "sale_date_local", c.sale_date_local)
      .Put("SaleTimeLocal", "sale_time_local", c.sale_time_local)
      .Put("Timezone", "timezone", c.timezone)
      .Put("ValidityMode", "validity_mode", c.validity_mode)
      .Put("ValidityDateLocal", "validity_date_local", c.validity_date_local)
      .Put("RestaurantName", "restaurant_name", c.restaurant_name)
      .Put("RestaurantAddress", "restaurant_address", c.restaurant_address)
      .Put("CashierName", "cashier_name", c.cashier_name)
      .Put("ShiftNumber", "shift_number", c.shift_number)
      .Put("BusinessDate", "business_date", c.business_date)
      .Put("IsCopy", "is_copy", c.is_copy)
      .Put("CopyMarker", "copy_marker", c.copy_marker)
      .Done();
}

Scope Bind(const CashSessionReportPrintContext& c) {
  return Binder()
      .Put("RestaurantName", "restaurant_name", c.restaurant_name)
      .Put("SalesPointName", "sales_point_name", c.sales_point_name)
      .Put("SalesPointLabel", "sales_point_label", c.sales_point_label)
      .Put("DeviceID", "device_id", c.device_id)
      .Put("DeviceName", "device_name", c.device_name)
      .Put("CashierName", "cashier_name", c.cashier_name)
      .Put("CashSessionID", "cash_session_id", c.cash_session_id)
      .Put("CashSessionShortID", "cash_session_short_id", c.cash_session_short_id)
      .Put("SessionNumber", "session_number", c.session_number)
      .Put("BusinessDate", "business_date", c.business_date)
      .Put("OpenedAt", "opened_at", c.opened_at)
      .Put("ClosedAt", "closed_at", c.closed_at)
      .Put("Status", "status", c.status)
      .Put("CurrencyCode", "currency_code", c.currency_code)
      .Put("CurrencyMinorUnitDigits", "currency_minor_unit_digits", c.currency_minor_unit_digits)
      .Put("CurrencySymbol", "currency_symbol", c.currency_symbol)
      .Put("OpeningCashMinor", "opening_cash_minor", c.opening_cash_minor)
      .Put("ExpectedCashMinor", "expected_cash_minor", c.expected_cash_minor)
      .Put("ActualCashMinor", "actual_cash_minor", c.actual_cash_minor)
      .Put("HasActualCash", "has_actual_cash", c.has_actual_cash)
      .Put("VarianceMinor", "variance_minor", c.variance_minor)
      .Put("HasVariance", "has_variance", c.has_variance)
      .Put("GrossMinor", "gross_minor", c.gross_minor)
      .Put("RefundMinor", "refund_minor", c.refund_minor)
      .Put("CancellationMinor", "cancellation_minor", c.cancellation_minor)
      .Put("NetMinor", "net_minor", c.net_minor)
      .Put("CheckCount", "check_count", c.check_count)
      .Put("RefundedCheckCount", "refunded_check_count", c.refunded_check_count)
      .Put("CancelledOperationCount", "cancelled_operation_count", c.cancelled_operation_count)
      .Put("CashDrawerInMinor", "cash_drawer_in_minor", c.cash_drawer_in_minor)
      .Put("CashDrawerOutMinor", "cash_drawer_out_minor", c.cash_drawer_out_minor)
      .Put("CashDrawerEventCount", "cash_drawer_event_count", c.cash_drawer_event_count)
      .Put("CashierConfirmed", "cashier_confirmed", c.cashier_confirmed)
      .Put("Incomplete", "incomplete", c.incomplete)
      .Put("FreshnessMarker", "freshness_marker", c.freshness_marker)
      .Put("PrintedAt", "printed_at", c.printed_at)
      .Put("IsCopy", "is_copy", c.is_copy)
      .Put("CopyMarker", "copy_marker", c.copy_marker)
      .Put("PaymentMethods", "payment_methods", ListOf(c.payment_methods, BindPaymentLine))
      .Put("DrawerBreakdown", "drawer_breakdown", ListOf(c.drawer_breakdown, BindDrawerLine))
      .Done();
}

Scope Bind(const PrintContext& context) {
  return std::visit([](const auto& c) { return Bind(c); }, context);
}

std::string CopyMarker(bool is_copy) { return is_copy ? "COPY" : ""; }

PrecheckPrintContext ProjectPrecheck(const PrecheckSnapshot& s) {
  PrecheckPrintContext c;
  c.restaurant_name = s.restaurant_name;
  c.restaurant_address = s.restaurant_address;
  c.cashier_name = s.cashier_name;
  c.shift_number = s.shift_number;
  c.business_date = s.business_date;
  c.opened_at = s.opened_at;
  c.precheck_number = s.precheck_number;
  for (const PrecheckSnapshotLine& l : s.lines) {
    PrecheckLine line{l.name, l.quantity, l.unit_price_minor, l.total_minor, {}, l.is_service, l.qr_enabled};
    for (const PrecheckSnapshotModifier& m : l.modifiers) line.modifiers.push_back({m.name, m.price_minor});
    c.lines.push_back(std::move(line));
  }
  c.subtotal_minor = s.subtotal_minor;
  c.discount_total_minor = s.discount_total_minor;
  c.surcharge_total_minor = s.surcharge_total_minor;
  c.tax_total_minor = s.tax_total_minor;
  c.total_minor = s.total_minor;
  c.currency_code = s.currency_code;
  c.currency_minor_unit_digits = s.currency_minor_unit_digits;
  c.currency_symbol = s.currency_symbol;
  for (const TaxSnapshot& t : s.taxes) c.taxes.push_back({t.name, t.base_minor, t.amount_minor});
  for (const DiscountSnapshot& d : s.discounts) c.discounts.push_back({d.name, d.amount_minor});
  c.is_copy = s.is_copy;
  c.copy_marker = CopyMarker(s.is_copy);
  c.printed_at = s.printed_at;
  return c;
}

ServiceTicketPrintContext ProjectTicket(const TicketSnapshot& s) {
  return ServiceTicketPrintContext{
      .ticket_number = s.ticket_number,
      .ticket_display_number = s.ticket_display_number,
      .qr_payload = s.qr_payload,
      .service_name = s.service_name,
      .category_name = s.category_name,
      .price_minor = s.price_minor,
      .currency_code = s.currency_code,
      .currency_minor_unit_digits = s.currency_minor_unit_digits,
      .currency_symbol = s.currency_symbol,
      .sale_date_local = s.sale_date_local,
      .sale_time_local = s.sale_time_local,
      .timezone = s.timezone,
      .validity_mode = s.validity_mode,
      .validity_date_local = s.validity_date_local,
      .restaurant_name = s.restaurant_name,
      .restaurant_address = s.restaurant_address,
      .cashier_name = s.cashier_name,
      .shift_number = s.shift_number,
      .business_date = s.business_date,
      .is_copy = s.is_copy,
      .copy_marker = CopyMarker(s.is_copy),
  };
}

}  // namespace tarvos::platform::receipt::engine
