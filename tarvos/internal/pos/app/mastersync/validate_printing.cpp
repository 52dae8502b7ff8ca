// Receipt templates, receipt printers, payment methods and currency profiles
// from master data. Templates, printers and profiles are then checked by
// their own Validate.
#include "tarvos/internal/pos/app/mastersync/validate.h"

#include "platform/errors/quote.h"
#include "tarvos/internal/pos/app/mastersync/validate_text.h"

namespace tarvos::pos::app::mastersync {

using detail::AllNonEmpty;
using detail::DefaultTime;
using detail::Invalid;
using detail::Trim;
using detail::TrimLower;

void NormalizeReceiptTemplate(domain::receipt::Template& t) {
  // No package default for the restaurant: an empty one shares the template.
  Trim(t.id);
  Trim(t.restaurant_id);
  Trim(t.name);
  Trim(t.printer_class);
  if (t.printer_class.empty()) t.printer_class = "generic";
  if (t.level == 0) t.level = 1;
  if (t.version == 0) t.version = 1;
}

void NormalizeReceiptPrinter(domain::receipt::Printer& p, std::string_view package_restaurant_id) {
  Trim(p.id);
  detail::TrimOr(p.restaurant_id, package_restaurant_id);
  Trim(p.name);
  Trim(p.address);
  TrimLower(p.type);
  TrimLower(p.codepage);
  TrimLower(p.paper_cut_type);
  if (p.paper_cut_type.empty()) p.paper_cut_type = "partial";
  // A printer the cloud sends is one in use, whatever its flag says.
  p.is_active = true;
  if (p.cloud_version == 0 && p.version > 0) p.cloud_version = p.version;
}

void NormalizePaymentMethod(domain::check::PaymentMethodRef& m, std::string_view package_restaurant_id,
                            TimePoint applied_at) {
  Trim(m.id);
  detail::TrimOr(m.restaurant_id, package_restaurant_id);
  Trim(m.code);
  Trim(m.name);
  Trim(m.kind);
  Trim(m.provider_id);
  Trim(m.accounting_tag);
  DefaultTime(m.created_at, applied_at);
  DefaultTime(m.updated_at, applied_at);
}

::platform::Status ValidatePaymentMethod(const domain::check::PaymentMethodRef& m) {
  if (!AllNonEmpty({m.id, m.restaurant_id, m.code, m.name})) {
    return Invalid("payment method id, restaurant_id, code and name are required");
  }
  if (domain::check::BuiltinPaymentMethod(m.code)) {
    return Invalid("payment method code " + ::platform::Quote(m.code) + " is reserved for builtin methods");
  }
  if (!domain::check::ValidPaymentMethodKind(m.kind)) return Invalid("payment method kind must be cash, card or other");
  return {};
}

void NormalizeCurrencyProfile(domain::currency::Profile& p) {
  detail::TrimUpper(p.currency_alpha_code);
  Trim(p.currency_iso_name);
  Trim(p.currency_symbol);
  Trim(p.curr_basic_name);
  Trim(p.curr_add_name);
  Trim(p.locale);
}

}  // namespace tarvos::pos::app::mastersync
