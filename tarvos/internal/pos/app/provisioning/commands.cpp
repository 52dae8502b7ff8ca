/*
 * Reads the cloud-registration body from JSON into a fresh command, which is returned only when
 * the reader finishes without an error; otherwise the caller gets that error.
 */
#include "tarvos/internal/pos/app/provisioning/commands.h"

namespace tarvos::pos::app::provisioning {

::platform::Result<RegisterCloudCommand> RegisterCloudCommand::FromJSON(const ::tarvos::pos::domain::wire::Json& j) {
  RegisterCloudCommand c;
  ::tarvos::pos::domain::wire::Reader r(j, "RegisterCloudCommand");
  r.Field("cloud_url", c.cloud_url).Field("display_name", c.display_name).Field("app_version", c.app_version);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return c;
}

}  // namespace tarvos::pos::app::provisioning
