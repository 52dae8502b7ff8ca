/*
 * Carries a cash session to and from JSON under one set of keys. Both directions must stay in
 * step: a key that ToJSON writes but FromJSON does not declare makes the decoder refuse the
 * session's own output.
 */
#include "tarvos/internal/pos/domain/cash/cash_session.h"

namespace tarvos::pos::domain::cash {

wire::Json CashSession::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "edge_cash_session_id", edge_cash_session_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "sales_point_id", sales_point_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "opened_by_employee_id", opened_by_employee_id);
  // The three close fields are optional, so an open session has no such keys. Presence carries
  // meaning: a closing amount of 0 is a counted empty drawer, no key means not counted.
  wire::PutOptional(j, "closed_by_employee_id", closed_by_employee_id);
  wire::Put(j, "status", status);
  wire::Put(j, "business_date_local", business_date_local);
  wire::Put(j, "opening_cash_amount", opening_cash_amount);
  wire::PutOptional(j, "closing_cash_amount", closing_cash_amount);
  wire::Put(j, "opened_at", opened_at);
  wire::PutOptional(j, "closed_at", closed_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  wire::Put(j, "sales_point_sequence", sales_point_sequence);
  return j;
}

::platform::Result<CashSession> CashSession::FromJSON(const wire::Json& j) {
  CashSession s;
  wire::Reader r(j, "CashSession");
  // Fields are only bound in this chain; neither the status nor the date format is checked against
  // its allowed values here.
  r.Field("id", s.id)
      .Field("edge_cash_session_id", s.edge_cash_session_id)
      .Field("restaurant_id", s.restaurant_id)
      .Field("device_id", s.device_id)
      .Field("sales_point_id", s.sales_point_id)
      .Field("shift_id", s.shift_id)
      .Field("opened_by_employee_id", s.opened_by_employee_id)
      .Field("closed_by_employee_id", s.closed_by_employee_id)
      .Field("status", s.status)
      .Field("business_date_local", s.business_date_local)
      .Field("opening_cash_amount", s.opening_cash_amount)
      .Field("closing_cash_amount", s.closing_cash_amount)
      .Field("opened_at", s.opened_at)
      .Field("closed_at", s.closed_at)
      .Field("created_at", s.created_at)
      .Field("updated_at", s.updated_at)
      .Field("sales_point_sequence", s.sales_point_sequence);
  // The chain itself returns no status, so skipping this check would hide a decoding error behind
  // a half-filled session.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::cash
