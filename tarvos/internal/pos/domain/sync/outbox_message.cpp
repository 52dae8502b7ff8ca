/*
 * Turns an outbox row into a JSON object and back. ToJSON and FromJSON are a pair over one set of
 * key names: a row written by the first and read by the second comes back with the same members.
 * The reader refuses keys it was not asked for, so a key added to ToJSON also needs a Field call
 * in FromJSON, or the record's own output stops decoding.
 */
#include "tarvos/internal/pos/domain/sync/outbox_message.h"

namespace tarvos::pos::domain::sync {

wire::Json OutboxMessage::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "command_id", command_id);
  // Stays a 64-bit integer in the JSON; a value such as 9007199254740993 must survive exactly,
  // because it gives the row's place in the queue.
  wire::Put(j, "sequence_no", sequence_no);
  wire::Put(j, "origin", origin);
  // An unset optional leaves its key out altogether, whereas a blank device_id below is still
  // written as "".
  wire::PutOptional(j, "restaurant_id", restaurant_id);
  wire::Put(j, "device_id", device_id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::PutOptional(j, "client_device_id", client_device_id);
  wire::PutOptional(j, "actor_employee_id", actor_employee_id);
  wire::PutOptional(j, "session_id", session_id);
  wire::Put(j, "aggregate_type", aggregate_type);
  wire::Put(j, "aggregate_id", aggregate_id);
  wire::Put(j, "command_type", command_type);
  wire::Put(j, "sync_direction", sync_direction);
  // Put as a string, not as nested JSON, so the envelope's quotes are escaped and its text comes
  // back unchanged.
  wire::Put(j, "payload_json", payload_json);
  wire::Put(j, "status", status);
  wire::Put(j, "attempts", attempts);
  wire::PutOptional(j, "next_retry_at", next_retry_at);
  wire::PutOptional(j, "locked_at", locked_at);
  wire::PutOptional(j, "locked_by", locked_by);
  wire::PutOptional(j, "sent_at", sent_at);
  wire::PutOptional(j, "last_error", last_error);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<OutboxMessage> OutboxMessage::FromJSON(const wire::Json& j) {
  OutboxMessage m;
  wire::Reader r(j, "OutboxMessage");
  r.Field("id", m.id)
      .Field("command_id", m.command_id)
      .Field("sequence_no", m.sequence_no)
      .Field("origin", m.origin)
      .Field("restaurant_id", m.restaurant_id)
      .Field("device_id", m.device_id)
      .Field("node_device_id", m.node_device_id)
      .Field("client_device_id", m.client_device_id)
      .Field("actor_employee_id", m.actor_employee_id)
      .Field("session_id", m.session_id)
      .Field("aggregate_type", m.aggregate_type)
      .Field("aggregate_id", m.aggregate_id)
      .Field("command_type", m.command_type)
      .Field("sync_direction", m.sync_direction)
      .Field("payload_json", m.payload_json)
      .Field("status", m.status)
      .Field("attempts", m.attempts)
      .Field("next_retry_at", m.next_retry_at)
      .Field("locked_at", m.locked_at)
      .Field("locked_by", m.locked_by)
      .Field("sent_at", m.sent_at)
      .Field("last_error", m.last_error)
      .Field("created_at", m.created_at)
      .Field("updated_at", m.updated_at);
  // The Field calls above are chained without a check, so this is where a bad key or value
  // surfaces; the half-filled row is then dropped.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return m;
}

}  // namespace tarvos::pos::domain::sync
