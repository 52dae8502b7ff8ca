// Verification of stored PIN hashes ("pin.pbkdf2.sha256:v1:<iterations>:
// <salt>:<key>", base64 without padding). The edge only verifies; hashes
// arrive with the staff master data. Pure; thread-safe.
#pragma once

#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::app::shared {

// ErrForbidden with "manager override pin is invalid" for a wrong or blank PIN,
// "... hash is unsupported" or "... hash is invalid" for a malformed hash.
::platform::Status VerifyPIN(std::string_view hash, std::string_view pin);

}  // namespace tarvos::pos::app::shared
