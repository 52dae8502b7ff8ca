// The data records a receipt template is rendered with: a precheck or
// non-fiscal check, a QR service ticket, a cash-session report; and the
// projections from the stored snapshots. Plain values; every function is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvos/internal/platform/receipt/engine/value.h"

namespace tarvos::platform::receipt::engine {

// Amounts are minor units (signed 64-bit) throughout.

struct PrecheckModifier {
  std::string name;
  int64_t price_minor = 0;
};

struct PrecheckLine {
  std::string name;
  int64_t quantity = 0;
  int64_t unit_price_minor = 0;
  int64_t total_minor = 0;
  std::vector<PrecheckModifier> modifiers;
  bool is_service = false;
  bool qr_enabled = false;
};

struct TaxComponent {
  std::string name;
  int64_t base_minor = 0;
  int64_t amount_minor = 0;
};

struct DiscountComponent {
  std::string name;
  int64_t amount_minor = 0;
};

struct PrecheckPrintContext {
  std::string restaurant_name;
  std::string restaurant_address;
  std::string cashier_name;
  int64_t shift_number = 0;
  std::string business_date;
  std::string opened_at;
  std::string precheck_number;
  std::vector<PrecheckLine> lines;
  int64_t subtotal_minor = 0;
  int64_t discount_total_minor = 0;
  int64_t surcharge_total_minor = 0;
  int64_t tax_total_minor = 0;
  int64_t total_minor = 0;
  std::string currency_code;
  std::optional<int64_t> currency_minor_unit_digits;
  std::string currency_symbol;
  std::vector<TaxComponent> taxes;
  std::vector<DiscountComponent> discounts;
  bool is_copy = false;
  std::string copy_marker;
  std::string printed_at;
};

struct ServiceTicketPrintContext {
  std::string ticket_number;
  std::string ticket_display_number;
  std::string qr_payload;
  std::string service_name;
  std::string category_name;
  int64_t price_minor = 0;
  std::string currency_code;
  std::optional<int64_t> currency_minor_unit_digits;
  std::string currency_symbol;
  std::string sale_date_local;
  std::string sale_time_local;
  std::string timezone;
  std::string validity_mode;
  std::optional<std::string> validity_date_local;
  std::string restaurant_name;
  std::string restaurant_address;
  std::string cashier_name;
  int64_t shift_number = 0;
  std::string business_date;
  bool is_copy = false;
  std::string copy_marker;
};

struct CashSessionReportPaymentLine {
  std::string method;
  std::string method_name;
  bool affects_cash_drawer = false;
  int64_t captured_minor = 0;
  int64_t refund_minor = 0;
  int64_t net_minor = 0;
};

struct CashSessionReportDrawerLine {
  std::string event_type;
  int64_t amount_minor = 0;
  int64_t event_count = 0;
  bool is_monetary = false;
};

struct CashSessionReportPrintContext {
  std::string restaurant_name;
  std::string sales_point_name;
  std::string sales_point_label;
  std::string device_id;
  std::string device_name;
  std::string cashier_name;
  std::string cash_session_id;
  std::string cash_session_short_id;
  int64_t session_number = 0;
  std::string business_date;
  std::string opened_at;
  std::string closed_at;
  std::string status;
  std::string currency_code;
  std::optional<int64_t> currency_minor_unit_digits;
  std::string currency_symbol;
  int64_t opening_cash_minor = 0;
  int64_t expected_cash_minor = 0;
  int64_t actual_cash_minor = 0;
  bool has_actual_cash = false;
  int64_t variance_minor = 0;
  bool has_variance = false;
  int64_t gross_minor = 0;
  int64_t refund_minor = 0;
  int64_t cancellation_minor = 0;
  int64_t net_minor = 0;
  int64_t check_count = 0;
  int64_t refunded_check_count = 0;
  int64_t cancelled_operation_count = 0;
  int64_t cash_drawer_in_minor = 0;
  int64_t cash_drawer_out_minor = 0;
  int64_t cash_drawer_event_count = 0;
  bool cashier_confirmed = false;
  bool incomplete = false;
  std::string freshness_marker;
  std::string printed_at;
  bool is_copy = false;
  std::string copy_marker;
  std::vector<CashSessionReportPaymentLine> payment_methods;
  std::vector<CashSessionReportDrawerLine> drawer_breakdown;
};

// What the print processing hands to Render for one attempt.
using PrintContext = std::variant<PrecheckPrintContext, ServiceTicketPrintContext, CashSessionReportPrintContext>;

// The record as a scope: every field under its field name ("RestaurantName")
// and its template key ("restaurant_name"); absent optionals are null.
Scope Bind(const PrecheckPrintContext& context);
Scope Bind(const ServiceTicketPrintContext& context);
Scope Bind(const CashSessionReportPrintContext& context);
Scope Bind(const PrintContext& context);

// Inputs of the projections, as the sale stores them: the same records, but a
// stored copy_marker is never trusted; the projection derives it from is_copy.
using PrecheckSnapshotModifier = PrecheckModifier;
using PrecheckSnapshotLine = PrecheckLine;
using TaxSnapshot = TaxComponent;
using DiscountSnapshot = DiscountComponent;
using PrecheckSnapshot = PrecheckPrintContext;
using TicketSnapshot = ServiceTicketPrintContext;

// The printed mark of a reprint: "COPY", or empty text for an original.
std::string CopyMarker(bool is_copy);

PrecheckPrintContext ProjectPrecheck(const PrecheckSnapshot& snapshot);
ServiceTicketPrintContext ProjectTicket(const TicketSnapshot& snapshot);

}  // namespace tarvos::platform::receipt::engine
