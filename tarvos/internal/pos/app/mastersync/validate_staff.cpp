// Restaurants, devices, roles and employees from master data.
#include "tarvos/internal/pos/app/mastersync/validate.h"

#include "tarvos/internal/pos/app/mastersync/validate_text.h"
#include "tarvos/internal/pos/app/shared/permissions.h"
#include "tarvos/internal/pos/domain/businessday/business_day.h"
#include "tarvos/internal/pos/domain/currency/catalog.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::mastersync {

using detail::AllNonEmpty;
using detail::DefaultTime;
using detail::Invalid;
using detail::Trim;

void NormalizeRestaurant(domain::restaurant::Restaurant& r, TimePoint applied_at) {
  Trim(r.id);
  Trim(r.name);
  Trim(r.timezone);
  detail::TrimUpper(r.currency);
  // Only an empty mode defaults; a mode of blanks is left for the validator.
  if (r.business_day_mode.empty()) r.business_day_mode = domain::restaurant::kBusinessDayModeStandard;
  Trim(r.business_day_boundary_local_time);
  if (r.business_day_boundary_local_time.empty()) {
    r.business_day_boundary_local_time = domain::restaurant::kDefaultBusinessDayBoundary;
  }
  DefaultTime(r.created_at, applied_at);
  DefaultTime(r.updated_at, applied_at);
}

::platform::Status ValidateRestaurant(const domain::restaurant::Restaurant& r) {
  if (!AllNonEmpty({r.id, r.name, r.timezone, r.currency})) {
    return Invalid("restaurant id, name, timezone and currency are required");
  }
  if (auto code = domain::currency::ValidateCurrencyCode(r.currency); !code) return Invalid(code.error().Text());
  if (auto config = domain::businessday::NormalizeBusinessDayConfig(r.business_day_mode,
                                                                    r.business_day_boundary_local_time);
      !config) {
    return ::platform::Fail(config.error());
  }
  return {};
}

void NormalizeDevice(domain::device::Device& d, TimePoint applied_at) {
  Trim(d.id);
  Trim(d.restaurant_id);
  Trim(d.device_code);
  Trim(d.name);
  Trim(d.type);
  DefaultTime(d.registered_at, applied_at);
  DefaultTime(d.created_at, applied_at);
  DefaultTime(d.updated_at, applied_at);
}

::platform::Status ValidateDevice(const domain::device::Device& d) {
  if (!AllNonEmpty({d.id, d.restaurant_id, d.device_code, d.name, d.type})) {
    return Invalid("device id, restaurant_id, device_code, name and type are required");
  }
  return {};
}

void NormalizeRole(domain::employee::Role& r, TimePoint applied_at) {
  Trim(r.id);
  Trim(r.name);
  Trim(r.permissions_json);
  if (r.permissions_json.empty()) r.permissions_json = "{}";
  if (detail::IsValidJSON(r.permissions_json)) r.permissions_json = shared::KnownPermissionsJSON(r.permissions_json);
  DefaultTime(r.created_at, applied_at);
  DefaultTime(r.updated_at, applied_at);
}

::platform::Status ValidateRole(const domain::employee::Role& r) {
  // The normal form holds catalog ids only, so the permission check bites
  // only on a record that skipped normalisation.
  if (!AllNonEmpty({r.id, r.name, r.permissions_json}) || !detail::IsValidJSON(r.permissions_json) ||
      !shared::ValidatePermissionsJSON(r.permissions_json)) {
    return Invalid("role id, name and valid permissions_json are required");
  }
  return {};
}

void NormalizeEmployee(domain::employee::Employee& e, TimePoint applied_at) {
  Trim(e.id);
  Trim(e.restaurant_id);
  Trim(e.role_id);
  Trim(e.name);
  Trim(e.pin_hash);
  DefaultTime(e.created_at, applied_at);
  DefaultTime(e.updated_at, applied_at);
}

::platform::Status ValidateEmployee(const domain::employee::Employee& e) {
  if (!AllNonEmpty({e.id, e.restaurant_id, e.role_id, e.name, e.pin_hash})) {
    return Invalid("employee id, restaurant_id, role_id, name and pin_hash are required");
  }
  return {};
}

}  // namespace tarvos::pos::app::mastersync
