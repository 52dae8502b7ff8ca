/*
 * Verifies a PIN by deriving a key from it with PBKDF2-HMAC-SHA256, using the salt and iteration
 * count held in the stored hash, and comparing the result with the stored key. The hash is fully
 * parsed and checked before any derivation. Refusals are ErrForbidden, while a failure inside
 * OpenSSL is reported as a separate error.
 */
#include "tarvos/internal/pos/app/shared/pin.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;

namespace {

constexpr std::string_view kScheme = "pin.pbkdf2.sha256";
constexpr std::string_view kVersion = "v1";

// Gives -1 for a character outside the alphabet, which includes the padding sign '='.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet without padding.
std::optional<std::vector<unsigned char>> DecodeRawBase64(std::string_view text) {
  // A remainder of one character carries only 6 bits, too few for a byte, so no valid encoding has
  // that length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<unsigned char> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // At most 12 bits are pending here, so older bits shifted out of the buffer do not matter.
    // "TWE" carries 18 bits: it yields the bytes 'M' and 'a', and the last 2 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Empty parts are kept: "a::b" gives three. A hash with a blank salt therefore still has five
// parts and is refused later as invalid. The parts are views into the text and must not outlive
// it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

::platform::Status Forbidden(std::string_view detail) {
  return std::unexpected(domain::Errorf(domain::ErrForbidden, detail));
}

}  // namespace

::platform::Status VerifyPIN(std::string_view raw_hash, std::string_view raw_pin) {
  std::string_view hash = TrimSpace(raw_hash);
  std::string_view pin = TrimSpace(raw_pin);
  if (hash.empty() || pin.empty()) return Forbidden("manager override pin is invalid");
  auto parts = Split(hash, ':');
  if (parts.size() != 5 || parts[0] != kScheme || parts[1] != kVersion) {
    return Forbidden("manager override pin hash is unsupported");
  }
  int64_t iterations = 0;
  auto [end, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), iterations);
  auto salt = DecodeRawBase64(parts[3]);
  auto key = DecodeRawBase64(parts[4]);
  // The end check rejects trailing characters such as "1000x", which from_chars alone would accept
  // as 1000. The upper bound keeps the later cast to int exact.
  if (ec != std::errc() || end != parts[2].data() + parts[2].size() || iterations <= 0 ||
      iterations > INT32_MAX || !salt || salt->empty() || !key || key->empty()) {
    return Forbidden("manager override pin hash is invalid");
  }
  // The stored key's length decides how many bytes are derived, so both buffers in the comparison
  // have the same size.
  std::vector<unsigned char> derived(key->size());
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt->data(), static_cast<int>(salt->size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(derived.size()),
                        derived.data()) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return ::platform::Fail(std::string("derive pin key: ") + reason);
  }
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of the key matched.
  if (CRYPTO_memcmp(derived.data(), key->data(), derived.size()) != 0) {
    return Forbidden("manager override pin is invalid");
  }
  return {};
}

}  // namespace tarvos::pos::app::shared
