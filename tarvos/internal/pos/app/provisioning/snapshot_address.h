// Where the assigned snapshot is downloaded from: the cloud URL followed by
// the snapshot path the assignment names. The download carries the node's
// credentials, so the address must stay on the cloud's own scheme, host and
// port whatever the path says. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::app::provisioning {

// cloud_url followed by snapshot_url, which must be empty or start with "/";
// otherwise, or when the joined URL does not keep cloud_url's scheme, host
// and port, an error that names neither the token nor the foreign host.
::platform::Result<std::string> SnapshotAddress(std::string_view cloud_url, std::string_view snapshot_url);

// Both absolute URLs with the same scheme, host and port (the host compared
// without letter case); the paths may differ.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace tarvos::pos::app::provisioning
