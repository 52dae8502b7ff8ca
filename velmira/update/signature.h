// The one proof an update is accepted on: a detached ECDSA P-256 / SHA-256
// signature (DER, as "openssl dgst -sha256 -sign" writes it) of the release's
// manifest that verifies against the pinned public key; the manifest in turn
// names each file's SHA-256. A digest published beside a file proves nothing:
// whoever can change the file can change the digest. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace velmira::update {

// The key must be a PEM "PUBLIC KEY" on the P-256 curve.
platform::Status CheckPublicKey(std::string_view pem);

// Fails unless signature is a valid signature of data under the key.
platform::Status VerifySignature(std::string_view data, std::string_view signature, std::string_view pem);

// The lower-case hex SHA-256 of the file's bytes, read once in blocks.
platform::Result<std::string> FileSHA256(const std::string& path);

}  // namespace velmira::update
