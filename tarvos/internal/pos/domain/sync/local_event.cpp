/*
 * Converts one event log row to and from JSON. Both methods go through the same seventeen keys,
 * and a row is returned only if the reader reports success at the end.
 */
#include "tarvos/internal/pos/domain/sync/local_event.h"

namespace tarvos::pos::domain::sync {

wire::Json LocalEvent::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "event_id", event_id);
  wire::Put(j, "command_id", command_id);
  wire::Put(j, "envelope_version", envelope_version);
  wire::Put(j, "event_type", event_type);
  wire::Put(j, "aggregate_type", aggregate_type);
  wire::Put(j, "aggregate_id", aggregate_id);
  // The five std::optional members go through PutOptional, the rest through Put, so an empty
  // required text is not treated as absent.
  wire::PutOptional(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::PutOptional(j, "client_device_id", client_device_id);
  wire::PutOptional(j, "shift_id", shift_id);
  wire::PutOptional(j, "actor_employee_id", actor_employee_id);
  wire::PutOptional(j, "session_id", session_id);
  // The envelope is passed on as a std::string and not parsed here, so its key order and bytes are
  // not rebuilt.
  wire::Put(j, "payload_json", payload_json);
  wire::Put(j, "occurred_at", occurred_at);
  wire::Put(j, "created_at", created_at);
  return j;
}

::platform::Result<LocalEvent> LocalEvent::FromJSON(const wire::Json& j) {
  LocalEvent e;
  wire::Reader r(j, "LocalEvent");
  // Field is called alike for plain, optional and time members; the type of the target member
  // selects the conversion.
  r.Field("id", e.id)
      .Field("event_id", e.event_id)
      .Field("command_id", e.command_id)
      .Field("envelope_version", e.envelope_version)
      .Field("event_type", e.event_type)
      .Field("aggregate_type", e.aggregate_type)
      .Field("aggregate_id", e.aggregate_id)
      .Field("restaurant_id", e.restaurant_id)
      .Field("device_id", e.device_id)
      .Field("node_device_id", e.node_device_id)
      .Field("client_device_id", e.client_device_id)
      .Field("shift_id", e.shift_id)
      .Field("actor_employee_id", e.actor_employee_id)
      .Field("session_id", e.session_id)
      .Field("payload_json", e.payload_json)
      .Field("occurred_at", e.occurred_at)
      .Field("created_at", e.created_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return e;
}

}  // namespace tarvos::pos::domain::sync
