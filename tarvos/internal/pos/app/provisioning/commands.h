// The body of the cloud-registration route.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::provisioning {

struct RegisterCloudCommand {
  std::string cloud_url;  // empty: the configured one
  std::string display_name;
  std::string app_version;

  static ::platform::Result<RegisterCloudCommand> FromJSON(const ::tarvos::pos::domain::wire::Json& j);
};

}  // namespace tarvos::pos::app::provisioning
