/*
 * Converts a shift between its struct and its JSON object. The two cash amounts are missing from
 * both key lists on purpose: ToJSON drops them, and FromJSON refuses a document that names them. A
 * decoded shift therefore has an opening amount of 0 and no closing amount.
 */
#include "tarvos/internal/pos/domain/shift/shift.h"

namespace tarvos::pos::domain::shift {

wire::Json Shift::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "opened_by_employee_id", opened_by_employee_id);
  // The closing employee and closing time are left out while unset, so an open shift shows neither
  // key.
  wire::PutOptional(j, "closed_by_employee_id", closed_by_employee_id);
  wire::Put(j, "status", status);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "opened_at", opened_at);
  wire::PutOptional(j, "closed_at", closed_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Shift> Shift::FromJSON(const wire::Json& j) {
  Shift s;
  wire::Reader r(j, "Shift");
  r.Field("id", s.id)
      .Field("restaurant_id", s.restaurant_id)
      .Field("device_id", s.device_id)
      .Field("opened_by_employee_id", s.opened_by_employee_id)
      .Field("closed_by_employee_id", s.closed_by_employee_id)
      .Field("status", s.status)
      .Field("business_date_local", s.business_date_local)
      .Field("opened_at", s.opened_at)
      .Field("closed_at", s.closed_at)
      .Field("created_at", s.created_at)
      .Field("updated_at", s.updated_at);
  // An undeclared key, a cash amount included, surfaces as an error here.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::shift
