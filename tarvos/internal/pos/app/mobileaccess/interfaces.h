// The port to the host's network interfaces and its Linux implementation.
// Providers are called from the resolver's scan task, one scan at a time;
// SystemInterfaceProvider holds no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace tarvos::pos::app::mobileaccess {

struct InterfaceFlags {
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
  bool point_to_point = false;
  bool multicast = false;
  bool running = false;
};

// One address of an interface: an IP with its mask, an IP alone, or some
// other kind that only renders as text ("192.168.1.20/24" for example).
struct InterfaceAddress {
  enum class Kind { kIPNet, kIP, kOther };
  Kind kind = Kind::kOther;
  std::vector<uint8_t> ip;    // 4 or 16 bytes for kIPNet and kIP
  std::vector<uint8_t> mask;  // kIPNet only
  std::string text;           // kOther only

  static InterfaceAddress IPNet(std::vector<uint8_t> ip, std::vector<uint8_t> mask) {
    return {Kind::kIPNet, std::move(ip), std::move(mask), {}};
  }
  static InterfaceAddress IPOnly(std::vector<uint8_t> ip) { return {Kind::kIP, std::move(ip), {}, {}}; }
  static InterfaceAddress Other(std::string text) { return {Kind::kOther, {}, {}, std::move(text)}; }

  // "ip/len" (or "ip/hexmask" for a mask that is no prefix), "ip", or the text.
  std::string String() const;
};

struct ObservedInterface {
  int index = 0;
  std::string name;
  InterfaceFlags flags;
  std::vector<InterfaceAddress> addrs;
};

// The interfaces, and an error for a scan that failed or was cut short;
// a partial list may come with an error.
struct InterfaceScan {
  std::vector<ObservedInterface> interfaces;
  std::optional<::platform::Error> error;
};

class InterfaceProvider {
 public:
  virtual ~InterfaceProvider() = default;
  virtual InterfaceScan Interfaces(const ::platform::Context& ctx) = 0;
};

// The host's interfaces from getifaddrs, in the host's order.
class SystemInterfaceProvider final : public InterfaceProvider {
 public:
  InterfaceScan Interfaces(const ::platform::Context& ctx) override;
};

}  // namespace tarvos::pos::app::mobileaccess
