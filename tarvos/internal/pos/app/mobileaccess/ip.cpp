/*
 * Turns text and raw bytes into address values, sorts them into kinds and does the prefix
 * arithmetic. Text goes through inet_pton and then FromBytes, the one place where an IPv4-mapped
 * address becomes plain IPv4, so the kind tests need only v4_ to choose which byte patterns apply.
 * An IPv4 value leaves its last twelve bytes zero, which lets equality and ordering compare the
 * whole array. Failed parsing gives nullopt, and no function here keeps state between calls.
 */
#include "tarvos/internal/pos/app/mobileaccess/ip.h"

#include <arpa/inet.h>

#include <charconv>

namespace tarvos::pos::app::mobileaccess {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsMapped(std::span<const uint8_t> b) {
  return b.size() == 16 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), b.begin());
}

}  // namespace

std::optional<IP> IP::FromBytes(std::span<const uint8_t> bytes) {
  IP ip;
  if (bytes.size() == 4) {
    std::copy(bytes.begin(), bytes.end(), ip.bytes_.begin());
    return ip;
  }
  if (bytes.size() != 16) return std::nullopt;
  if (IsMapped(bytes)) {
    std::copy(bytes.begin() + 12, bytes.end(), ip.bytes_.begin());
    return ip;
  }
  std::copy(bytes.begin(), bytes.end(), ip.bytes_.begin());
  ip.v4_ = false;
  return ip;
}

std::optional<IP> IP::Parse(std::string_view text) {
  // The cap is above the longest text inet_pton accepts and bounds the copy below, which is needed
  // because inet_pton wants a terminated string.
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) return FromBytes(std::span(buf.data(), 4));
  if (inet_pton(AF_INET6, s.c_str(), buf.data()) == 1) return FromBytes(buf);
  return std::nullopt;
}

std::string IP::String() const {
  // INET6_ADDRSTRLEN counts the terminator and is large enough for both families, so inet_ntop has
  // room for either.
  char out[INET6_ADDRSTRLEN] = {};
  inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), out, sizeof(out));
  return out;
}

bool IP::IsUnspecified() const {
  int n = v4_ ? 4 : 16;
  for (int i = 0; i < n; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return true;
}

bool IP::IsLoopback() const {
  if (v4_) return bytes_[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return bytes_[15] == 1;
}

bool IP::IsMulticast() const { return v4_ ? (bytes_[0] & 0xf0) == 0xe0 : bytes_[0] == 0xff; }

bool IP::IsLinkLocalUnicast() const {
  return v4_ ? bytes_[0] == 169 && bytes_[1] == 254 : bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

bool IP::IsLinkLocalMulticast() const {
  return v4_ ? bytes_[0] == 224 && bytes_[1] == 0 && bytes_[2] == 0 : bytes_[0] == 0xff && (bytes_[1] & 0x0f) == 0x02;
}

bool IP::IsPrivate() const {
  if (!v4_) return (bytes_[0] & 0xfe) == 0xfc;
  return bytes_[0] == 10 || (bytes_[0] == 172 && (bytes_[1] & 0xf0) == 16) || (bytes_[0] == 192 && bytes_[1] == 168);
}

bool IP::IsGlobalUnicast() const {
  if (v4_ && bytes_[0] == 255 && bytes_[1] == 255 && bytes_[2] == 255 && bytes_[3] == 255) return false;
  return !IsUnspecified() && !IsLoopback() && !IsMulticast() && !IsLinkLocalUnicast();
}

std::strong_ordering IP::operator<=>(const IP& other) const {
  if (v4_ != other.v4_) return v4_ ? std::strong_ordering::less : std::strong_ordering::greater;
  return bytes_ <=> other.bytes_;
}

std::optional<Prefix> Prefix::Parse(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // from_chars stops at the first character it cannot use, so "24x" is caught by the end check. It
  // accepts a minus sign, hence the test for a negative value, and a number too big for int sets
  // ec.
  if (ec != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty() || bits < 0) {
    return std::nullopt;
  }
  std::string_view addr_text = text.substr(0, slash);
  std::array<uint8_t, 16> buf{};
  std::string s(addr_text);
  if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) {
    if (bits > 32) return std::nullopt;
    return Prefix{*IP::FromBytes(std::span(buf.data(), 4)), bits};
  }
  if (inet_pton(AF_INET6, s.c_str(), buf.data()) != 1 || bits > 128) return std::nullopt;
  IP ip = *IP::FromBytes(buf);
  if (ip.Is4()) {
    // A mapped address's prefix counts the 96 bits before the IPv4 part.
    if (bits < 96) return std::nullopt;
    bits -= 96;
  }
  return Prefix{ip, bits};
}

Prefix Prefix::Masked() const {
  std::array<uint8_t, 16> b = ip.Bytes();
  int n = ip.BitLen() / 8;
  for (int i = 0; i < n; ++i) {
    int keep = bits - i * 8;
    if (keep >= 8) continue;
    b[i] = keep <= 0 ? 0 : static_cast<uint8_t>(b[i] & (0xff << (8 - keep)));
  }
  return Prefix{*IP::FromBytes(std::span(b.data(), n)), bits};
}

bool Prefix::Contains(const IP& address) const {
  // The families never match each other, since the same bits would count from different starts;
  // even ::/0 does not contain an IPv4 address.
  if (address.Is4() != ip.Is4()) return false;
  return Prefix{address, bits}.Masked().ip == Masked().ip;
}

std::string Prefix::String() const { return ip.String() + "/" + std::to_string(bits); }

int MaskPrefixLength(std::span<const uint8_t> mask, int address_bits) {
  if (static_cast<int>(mask.size()) * 8 != address_bits) return -1;
  int ones = 0;
  bool zero_seen = false;
  for (uint8_t byte : mask) {
    for (int bit = 7; bit >= 0; --bit) {
      bool one = (byte >> bit) & 1;
      // A one after a zero means the mask has a gap. An all-zero mask is still contiguous and
      // gives 0.
      if (one && zero_seen) return -1;
      if (one) {
        ++ones;
      } else {
        zero_seen = true;
      }
    }
  }
  return ones;
}

}  // namespace tarvos::pos::app::mobileaccess
