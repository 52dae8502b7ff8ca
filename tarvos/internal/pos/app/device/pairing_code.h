// The pairing code: reading the restaurant and node ids out of it, and the
// verifier stored beside the identity. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::app::device {

inline constexpr std::string_view kPairingCodePrefix = "ZRPOS";
inline constexpr std::string_view kPairingVerifierTag = "pairing.hmac-sha256.v1:";
// The built-in key text of the verifier; a deployment may set its own.
inline constexpr std::string_view kDefaultPairingVerifierKey = "corvane.edge-node.pairing";

struct PairingIds {
  std::string restaurant_id;
  std::string node_device_id;
};

// Explicit ids win over the code's; the code is read only when it is
// "ZRPOS:<restaurant>:<node>" (prefix in any letter case). Refusals wrap
// ErrInvalidOperation.
::platform::Result<PairingIds> ParsePairingPayload(std::string_view pairing_code, std::string_view restaurant_id,
                                                   std::string_view node_device_id);

// The tag followed by the lower-case hex HMAC-SHA-256 of the trimmed code,
// keyed by the tag, key_text and the trimmed ids.
std::string PairingCodeVerifier(std::string_view pairing_code, std::string_view restaurant_id,
                                std::string_view node_device_id,
                                std::string_view key_text = kDefaultPairingVerifierKey);

}  // namespace tarvos::pos::app::device
