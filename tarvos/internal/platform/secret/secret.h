// Protection of secrets at rest (the cloud credentials token): what the
// operating system's data-protection facility does elsewhere, done here with
// AES-256-GCM under a per-installation key file that lives beside the database
// but outside it, so a copied database or backup does not carry the key.
// Thread-safe: the key is read once and never changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::platform::secret {

class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  // The stored form of a secret; never contains the clear text.
  virtual ::platform::Result<std::string> Protect(std::string_view clear) = 0;
  // The clear text of a stored value. A value without the protected prefix is
  // a secret stored in the clear by an older version and comes back as is; a
  // protected value that does not decrypt is an error, never an empty secret.
  virtual ::platform::Result<std::string> Unprotect(std::string_view stored) = 0;
};

// Stored values start with this prefix.
inline constexpr std::string_view kProtectedPrefix = "zrsec:v1:";

bool IsProtected(std::string_view stored);

// Compares a presented credential with the expected one in time that depends
// on neither text, so a caller cannot guess a token byte by byte.
bool EqualSecrets(std::string_view presented, std::string_view expected);

// Opens the key file, creating it (32 random bytes, mode 0600, directory 0700)
// when it does not exist yet.
::platform::Result<std::unique_ptr<SecretProtector>> OpenKeyFileProtector(const std::string& key_path);

}  // namespace tarvos::platform::secret
