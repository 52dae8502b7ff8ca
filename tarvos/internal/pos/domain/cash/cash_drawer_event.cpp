/*
 * Decides whether an event type is known and carries a drawer event to and from JSON. ToJSON and
 * FromJSON list the same keys, so a field added to one must be added to the other, or it is lost
 * or refused on the way back. The event type is decoded as plain text; whether it is one of the
 * four is a separate question for ValidCashDrawerEventType.
 */
#include "tarvos/internal/pos/domain/cash/cash_drawer_event.h"

namespace tarvos::pos::domain::cash {

bool ValidCashDrawerEventType(std::string_view event_type) {
  return event_type == kCashDrawerEventCashIn || event_type == kCashDrawerEventCashOut ||
         event_type == kCashDrawerEventNoSale || event_type == kCashDrawerEventCashCount;
}

wire::Json CashDrawerEvent::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "edge_cash_drawer_event_id", edge_cash_drawer_event_id);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "shift_id", shift_id);
  wire::Put(j, "created_by_employee_id", created_by_employee_id);
  wire::Put(j, "event_type", event_type);
  wire::Put(j, "amount", amount);
  // Unset reason and note leave no key at all, whereas a zero amount is still written.
  wire::PutOptional(j, "reason", reason);
  wire::PutOptional(j, "note", note);
  wire::Put(j, "occurred_at", occurred_at);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<CashDrawerEvent> CashDrawerEvent::FromJSON(const wire::Json& j) {
  CashDrawerEvent e;
  wire::Reader r(j, "CashDrawerEvent");
  r.Field("id", e.id)
      .Field("edge_cash_drawer_event_id", e.edge_cash_drawer_event_id)
      .Field("cash_session_id", e.cash_session_id)
      .Field("restaurant_id", e.restaurant_id)
      .Field("device_id", e.device_id)
      .Field("shift_id", e.shift_id)
      .Field("created_by_employee_id", e.created_by_employee_id)
      .Field("event_type", e.event_type)
      .Field("amount", e.amount)
      .Field("reason", e.reason)
      .Field("note", e.note)
      .Field("occurred_at", e.occurred_at)
      .Field("created_at", e.created_at);
  // Reader errors surface here, so a partly filled event is not returned.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return e;
}

}  // namespace tarvos::pos::domain::cash
