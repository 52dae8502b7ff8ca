// The one proof an update file is accepted on: a detached ECDSA P-256 /
// SHA-256 signature (DER, as "openssl dgst -sha256 -sign" writes it) that
// verifies against the public key pinned in the configuration. A digest
// published beside the file proves nothing: whoever can change the file can
// change the digest. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace velmira::update {

// The key must be a PEM "PUBLIC KEY" on the P-256 curve.
platform::Status CheckPublicKey(std::string_view pem);

// Reads the file at path once, in blocks, and fails unless signature is a
// valid signature of its bytes under the key.
platform::Status VerifyFileSignature(const std::string& path, std::string_view signature, std::string_view pem);

}  // namespace velmira::update
