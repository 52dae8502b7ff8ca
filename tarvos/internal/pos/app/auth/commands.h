// The auth commands as terminals send them.
#pragma once

#include <string>

#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::auth {

namespace wire = ::tarvos::pos::domain::wire;

struct PinLoginCommand {
  shared::CommandMeta meta;
  std::string pin;
  // The caller's network address, stamped by the HTTP layer and never read
  // from the body: a terminal that changes its client id is still counted.
  std::string peer_address;

  static ::platform::Result<PinLoginCommand> FromJSON(const wire::Json& j);
};

struct LogoutCommand {
  shared::CommandMeta meta;  // its session id comes only from the request identity
  std::string session_id;    // the session to end

  static ::platform::Result<LogoutCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::auth
