/*
 * Converts an operator session to and from JSON. The two optional times are the only keys that can
 * be missing; everything else is written even when empty. Whether a session may act is not decided
 * here: the status passes through as plain text in both directions.
 */
#include "tarvos/internal/pos/domain/employee/auth_session.h"

namespace tarvos::pos::domain::employee {

wire::Json AuthSession::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "client_device_id", client_device_id);
  wire::Put(j, "employee_id", employee_id);
  wire::Put(j, "status", status);
  wire::Put(j, "started_at", started_at);
  wire::Put(j, "last_seen_at", last_seen_at);
  // Without a value no key is written, so a session that has not been revoked carries no
  // "revoked_at" at all, rather than a zero time.
  wire::PutOptional(j, "expires_at", expires_at);
  wire::PutOptional(j, "revoked_at", revoked_at);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<AuthSession> AuthSession::FromJSON(const wire::Json& j) {
  // Both optional times start without a value and get one only from the JSON.
  AuthSession s;
  wire::Reader r(j, "AuthSession");
  r.Field("id", s.id)
      .Field("restaurant_id", s.restaurant_id)
      .Field("node_device_id", s.node_device_id)
      .Field("client_device_id", s.client_device_id)
      .Field("employee_id", s.employee_id)
      .Field("status", s.status)
      .Field("started_at", s.started_at)
      .Field("last_seen_at", s.last_seen_at)
      .Field("expires_at", s.expires_at)
      .Field("revoked_at", s.revoked_at)
      .Field("created_at", s.created_at)
      .Field("updated_at", s.updated_at);
  // Finish has to be asked before the session is returned; skipping it would hand out a partly
  // filled session as if decoding had succeeded.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::employee
