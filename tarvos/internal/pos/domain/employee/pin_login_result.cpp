/*
 * Maps a login answer to JSON and back, with the session and actor as nested objects. Writing and
 * reading a PinLoginResult go through the nested types' own conversions, so their key rules apply
 * inside it as well. The outer reader passes on a nested failure when it finishes.
 */
#include "tarvos/internal/pos/domain/employee/pin_login_result.h"

namespace tarvos::pos::domain::employee {

wire::Json ActorContext::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "employee_id", employee_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "role_id", role_id);
  wire::Put(j, "name", name);
  wire::Put(j, "permissions", permissions);
  return j;
}

::platform::Result<ActorContext> ActorContext::FromJSON(const wire::Json& j) {
  ActorContext a;
  wire::Reader r(j, "ActorContext");
  r.Field("employee_id", a.employee_id)
      .Field("restaurant_id", a.restaurant_id)
      .Field("role_id", a.role_id)
      .Field("name", a.name)
      .Field("permissions", a.permissions);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return a;
}

wire::Json PinLoginResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "session", session);
  wire::Put(j, "actor", actor);
  // Written again beside the actor, which already carries the list; the two are not compared on
  // reading.
  wire::Put(j, "permissions", permissions);
  return j;
}

::platform::Result<PinLoginResult> PinLoginResult::FromJSON(const wire::Json& j) {
  PinLoginResult p;
  wire::Reader r(j, "PinLoginResult");
  r.Field("session", p.session).Field("actor", p.actor).Field("permissions", p.permissions);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return p;
}

}  // namespace tarvos::pos::domain::employee
