/*
 * Resolves a pairing code and two optional explicit ids into one pair of ids, and computes a keyed
 * hash of the code. The device service parses first and then passes the resolved ids into the hash
 * key.
 */
#include "tarvos/internal/pos/app/device/pairing_code.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::device {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;

namespace {

// Keeps empty parts, so n colons give n + 1 parts: "ZRPOS:R1:" gives "ZRPOS", "R1" and "". The
// views point into text, which must outlive them.
std::vector<std::string_view> SplitColons(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', start)) {
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool HoldsPlaceholder(std::string_view id) { return id.find_first_of("<>") != std::string_view::npos; }

}  // namespace

::platform::Result<PairingIds> ParsePairingPayload(std::string_view raw_code, std::string_view raw_restaurant,
                                                   std::string_view raw_node) {
  std::string_view code = TrimSpace(raw_code);
  PairingIds ids{std::string(TrimSpace(raw_restaurant)), std::string(TrimSpace(raw_node))};
  if (code.empty()) return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "pairing_code is required"));
  auto parts = SplitColons(code);
  // Any other shape is not an error yet: with both ids given explicitly, a code such as "any text"
  // is accepted.
  if (parts.size() == 3 && EqualFoldASCII(parts[0], kPairingCodePrefix)) {
    if (ids.restaurant_id.empty()) ids.restaurant_id = std::string(TrimSpace(parts[1]));
    if (ids.node_device_id.empty()) ids.node_device_id = std::string(TrimSpace(parts[2]));
  }
  if (ids.restaurant_id.empty() || ids.node_device_id.empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation,
                                          "MVP pairing code must be ZRPOS:<restaurant_id>:<node_device_id>"));
  }
  // Catches a copied template whose ids still stand in angle brackets; explicit ids are tested as
  // well.
  if (HoldsPlaceholder(ids.restaurant_id) || HoldsPlaceholder(ids.node_device_id)) {
    return std::unexpected(
        domain::Errorf(domain::ErrInvalidOperation, "pairing_code must contain real ids, not placeholders"));
  }
  return ids;
}

std::string PairingCodeVerifier(std::string_view pairing_code, std::string_view restaurant_id,
                                std::string_view node_device_id, std::string_view key_text) {
  // The ids are part of the key, so the same code gives another verifier for another restaurant or
  // node. The tag opens the key and also heads the result.
  std::string key(kPairingVerifierTag);
  key.append(key_text).append(":").append(TrimSpace(restaurant_id)).append(":").append(TrimSpace(node_device_id));
  std::string_view message = TrimSpace(pairing_code);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &mac_len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kPairingVerifierTag);
  // Each byte gives two digits, high half first: 0x7b becomes "7b", and the 32 bytes of SHA-256
  // become 64 digits.
  for (unsigned int i = 0; i < mac_len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0f]);
  }
  return out;
}

}  // namespace tarvos::pos::app::device
