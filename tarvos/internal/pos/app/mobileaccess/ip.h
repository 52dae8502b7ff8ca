// IP addresses and prefixes as the LAN classification needs them: parsing,
// the standard address kinds, text forms and ordering. An IPv4-mapped IPv6
// address is always held as the IPv4 address it carries. Pure values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvos::pos::app::mobileaccess {

class IP {
 public:
  // Dotted decimal or IPv6 text; nullopt for anything else.
  static std::optional<IP> Parse(std::string_view text);
  // 4 or 16 bytes; nullopt for any other length.
  static std::optional<IP> FromBytes(std::span<const uint8_t> bytes);

  bool Is4() const { return v4_; }
  int BitLen() const { return v4_ ? 32 : 128; }
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }  // IPv4 in the first four
  std::string String() const;

  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsLinkLocalMulticast() const;
  bool IsPrivate() const;
  bool IsGlobalUnicast() const;

  // IPv4 before IPv6, then numerically.
  std::strong_ordering operator<=>(const IP& other) const;
  bool operator==(const IP& other) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
  bool v4_ = true;
};

// An address with a prefix length; the host bits are kept unless Masked.
struct Prefix {
  IP ip;
  int bits = 0;

  // "a.b.c.d/n" or "v6/n"; mapped IPv4 with n of 96 or more gives IPv4 and n-96.
  static std::optional<Prefix> Parse(std::string_view text);
  Prefix Masked() const;
  bool Contains(const IP& address) const;
  std::string String() const;
  bool operator==(const Prefix& other) const = default;
};

// The prefix length of a contiguous mask of the address's width; -1 otherwise.
int MaskPrefixLength(std::span<const uint8_t> mask, int address_bits);

}  // namespace tarvos::pos::app::mobileaccess
