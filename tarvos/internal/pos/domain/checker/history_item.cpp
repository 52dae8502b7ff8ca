/*
 * Converts a HistoryItem to JSON and back; the two optional strings, ticket id and denied reason,
 * are dropped when empty and read back as empty.
 */
#include "tarvos/internal/pos/domain/checker/history_item.h"

namespace tarvos::pos::domain::checker {

wire::Json HistoryItem::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "event_id", event_id);
  wire::PutOmitEmpty(j, "ticket_id", ticket_id);
  wire::Put(j, "section_id", section_id);
  // Written even when false, because a denied check must state its outcome.
  wire::Put(j, "allowed", allowed);
  wire::PutOmitEmpty(j, "denied_reason", denied_reason);
  wire::Put(j, "actor_employee_id", actor_employee_id);
  wire::Put(j, "occurred_at", occurred_at);
  return j;
}

::platform::Result<HistoryItem> HistoryItem::FromJSON(const wire::Json& j) {
  HistoryItem h;
  wire::Reader r(j, "HistoryItem");
  r.Field("event_id", h.event_id)
      .Field("ticket_id", h.ticket_id)
      .Field("section_id", h.section_id)
      .Field("allowed", h.allowed)
      .Field("denied_reason", h.denied_reason)
      .Field("actor_employee_id", h.actor_employee_id)
      .Field("occurred_at", h.occurred_at);
  // An absent optional key leaves the member's default in h and is no error; errors found by the
  // reader end the conversion here.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return h;
}

}  // namespace tarvos::pos::domain::checker
