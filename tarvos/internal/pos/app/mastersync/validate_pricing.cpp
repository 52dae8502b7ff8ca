// Tax profiles and rules, service charge rules and pricing policies from
// master data. Kinds, modes and scopes are compared exactly as sent.
#include "tarvos/internal/pos/app/mastersync/validate.h"

#include "tarvos/internal/pos/app/mastersync/validate_text.h"

namespace tarvos::pos::app::mastersync {

using detail::AllNonEmpty;
using detail::DefaultTime;
using detail::Invalid;
using detail::OneOf;
using detail::Trim;

// Normalizes pricing records in place and then validates them, reporting only the first broken
// rule, so the order of the checks decides which message is seen. Besides trimming, normalizing
// supplies a tax rule's default calculation moment and overrides a surcharge's scope, and the
// validators rely on both. Fields that select a branch, such as kind and amount_kind, are not
// trimmed, so a stray blank makes them unsupported. Amounts are whole numbers, with separate
// fields for fixed sums and for rates in basis points.
void NormalizeTaxProfile(domain::pricing::TaxProfile& p, TimePoint applied_at) {
  Trim(p.id);
  Trim(p.name);
  DefaultTime(p.created_at, applied_at);
  DefaultTime(p.updated_at, applied_at);
}

::platform::Status ValidateTaxProfile(const domain::pricing::TaxProfile& p) {
  if (!AllNonEmpty({p.id, p.name})) return Invalid("tax profile id and name are required");
  return {};
}

void NormalizeTaxRule(domain::pricing::TaxRule& r, TimePoint applied_at) {
  Trim(r.id);
  Trim(r.tax_profile_id);
  Trim(r.name);
  // Only a truly empty moment gets the default. A moment of " " is kept as it is and later
  // rejected, because this field is not trimmed.
  if (r.calculation_moment.empty()) r.calculation_moment = "after_discounts_surcharges";
  DefaultTime(r.created_at, applied_at);
  DefaultTime(r.updated_at, applied_at);
}

::platform::Status ValidateTaxRule(const domain::pricing::TaxRule& r) {
  if (!AllNonEmpty({r.id, r.tax_profile_id, r.name})) {
    return Invalid("tax rule id, tax_profile_id and name are required");
  }
  // The kind selects which amount must be positive. A fixed rule with amount_minor 100 and rate 0
  // gets through, while the same rule with amount_minor 0 stops here.
  if (r.kind == "fixed") {
    if (r.amount_minor <= 0) return Invalid("fixed tax rule requires positive amount_minor");
  } else if (r.kind == "percentage") {
    if (r.rate_basis_points <= 0) return Invalid("percentage tax rule requires positive rate_basis_points");
  } else {
    return Invalid("unsupported tax rule kind");
  }
  // This runs before the check for negative amounts, so a rule with a bad mode and a negative
  // unused rate reports the mode.
  if (!OneOf(r.mode, {"exclusive", "inclusive"})) return Invalid("unsupported tax mode");
  // The kind checks only the amount it uses; the other must not be negative either.
  if (r.rate_basis_points < 0 || r.amount_minor < 0) return Invalid("tax rule amounts must be non-negative");
  if (!OneOf(r.calculation_moment,
             {"before_discounts_surcharges", "after_discounts_surcharges", "final_order_total"})) {
    return Invalid("unsupported tax calculation_moment");
  }
  return {};
}

void NormalizeServiceChargeRule(domain::pricing::ServiceChargeRule& r, TimePoint applied_at) {
  Trim(r.id);
  Trim(r.restaurant_id);
  Trim(r.name);
  DefaultTime(r.created_at, applied_at);
  DefaultTime(r.updated_at, applied_at);
}

::platform::Status ValidateServiceChargeRule(const domain::pricing::ServiceChargeRule& r) {
  if (!AllNonEmpty({r.id, r.restaurant_id, r.name})) {
    return Invalid("service charge rule id, restaurant_id and name are required");
  }
  if (!OneOf(r.kind, {"manual", "service_charge", "pb1_service_fee"})) {
    return Invalid("unsupported service charge kind");
  }
  // amount_kind picks the field that must be positive, independently of kind: a manual charge may
  // be either fixed or a percentage.
  if (r.amount_kind == "fixed") {
    if (r.amount_minor <= 0) return Invalid("fixed service charge rule requires positive amount_minor");
  } else if (r.amount_kind == "percentage") {
    if (r.value_basis_points <= 0) {
      return Invalid("percentage service charge rule requires positive value_basis_points");
    }
  } else {
    return Invalid("unsupported service charge amount_kind");
  }
  // The selected amount is already known to be positive, so this can only catch the other one:
  // fixed with amount_minor 500 and value_basis_points -1 fails here.
  if (r.amount_minor < 0 || r.value_basis_points < 0) return Invalid("service charge amounts must be non-negative");
  return {};
}

void NormalizePricingPolicy(domain::pricing::PricingPolicy& p, TimePoint applied_at) {
  Trim(p.id);
  Trim(p.restaurant_id);
  Trim(p.name);
  Trim(p.requires_permission);
  // Surcharges always apply to the whole order.
  if (p.kind == "surcharge") p.scope = "order";
  DefaultTime(p.created_at, applied_at);
  DefaultTime(p.updated_at, applied_at);
}

::platform::Status ValidatePricingPolicy(const domain::pricing::PricingPolicy& p) {
  // application_index starts at 1; an index left at 0 is reported together with missing identity
  // fields.
  if (!AllNonEmpty({p.id, p.restaurant_id, p.name}) || p.application_index <= 0) {
    return Invalid("pricing policy identity and application_index are required");
  }
  if (!OneOf(p.kind, {"discount", "surcharge"})) return Invalid("unsupported pricing policy kind");
  // After normalizing, a surcharge always has the scope "order", so in practice this rejects only
  // discounts.
  if (!OneOf(p.scope, {"line", "order"})) return Invalid("unsupported pricing policy scope");
  if (p.amount_kind == "fixed") {
    // A fixed amount of zero is a placeholder the operator fills in.
    if (p.amount_minor < 0) return Invalid("fixed pricing policy requires non-negative amount_minor");
  } else if (p.amount_kind == "percentage") {
    // There is no upper bound: 1000000 basis points, which is 10000 percent, is accepted.
    if (p.value_basis_points <= 0) return Invalid("percentage pricing policy requires positive value_basis_points");
  } else {
    return Invalid("unsupported pricing policy amount_kind");
  }
  return {};
}

}  // namespace tarvos::pos::app::mastersync
