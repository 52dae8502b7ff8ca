/*
 * Converts a queued report between its struct and its JSON object. ToJSON and FromJSON name the
 * same fourteen keys, so a new member needs a line in both: the reader refuses undeclared keys,
 * and a key only ToJSON knew would make the record's own output undecodable.
 */
#include "tarvos/internal/pos/domain/reportdelivery/report_delivery.h"

namespace tarvos::pos::domain::reportdelivery {

// Keys come out in the order of these calls, and the test compares the text exactly, so reordering
// them changes the output.
wire::Json ReportDelivery::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "cash_session_id", cash_session_id);
  wire::Put(j, "report_kind", report_kind);
  wire::Put(j, "close_event_id", close_event_id);
  wire::Put(j, "status", status);
  wire::Put(j, "attempts", attempts);
  wire::Put(j, "max_attempts", max_attempts);
  // An unset optional leaves its key out instead of writing null.
  wire::PutOptional(j, "recipient_chat_id", recipient_chat_id);
  wire::PutOptional(j, "last_error", last_error);
  wire::PutOptional(j, "next_attempt_at", next_attempt_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  wire::PutOptional(j, "sent_at", sent_at);
  return j;
}

::platform::Result<ReportDelivery> ReportDelivery::FromJSON(const wire::Json& json) {
  ReportDelivery v;
  wire::Reader r(json, "ReportDelivery");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("cash_session_id", v.cash_session_id)
      .Field("report_kind", v.report_kind)
      .Field("close_event_id", v.close_event_id)
      .Field("status", v.status)
      .Field("attempts", v.attempts)
      .Field("max_attempts", v.max_attempts)
      .Field("recipient_chat_id", v.recipient_chat_id)
      .Field("last_error", v.last_error)
      .Field("next_attempt_at", v.next_attempt_at)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("sent_at", v.sent_at);
  // The chained Field calls are not checked one by one; the outcome is read here, and on failure
  // the partly filled value is dropped.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::reportdelivery
