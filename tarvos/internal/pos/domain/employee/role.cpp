/*
 * Maps a role to JSON and back, refusing the whole record if its reader reports a bad field.
 */
#include "tarvos/internal/pos/domain/employee/role.h"

namespace tarvos::pos::domain::employee {

wire::Json Role::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "name", name);
  // Goes out as a quoted string, not as a nested object, so its content is not parsed in either
  // direction.
  wire::Put(j, "permissions_json", permissions_json);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<Role> Role::FromJSON(const wire::Json& j) {
  Role role;
  wire::Reader r(j, "Role");
  r.Field("id", role.id)
      .Field("name", role.name)
      .Field("permissions_json", role.permissions_json)
      .Field("active", role.active)
      .Field("created_at", role.created_at)
      .Field("updated_at", role.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return role;
}

}  // namespace tarvos::pos::domain::employee
