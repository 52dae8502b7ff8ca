// getifaddrs gives one entry per address and one link entry per interface;
// entries are grouped by name in the order the host lists them.
#include "tarvos/internal/pos/app/mobileaccess/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tarvos/internal/pos/app/mobileaccess/ip.h"

namespace tarvos::pos::app::mobileaccess {
namespace {

// Copies the raw address bytes in network order. Null and families other than IPv4 and IPv6 give
// nullopt; that covers the link entries, which carry a hardware address.
std::optional<std::vector<uint8_t>> SockaddrBytes(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return std::vector<uint8_t>(b, b + 4);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return std::vector<uint8_t>(b, b + 16);
  }
  return std::nullopt;
}

InterfaceFlags FlagsOf(unsigned flags) {
  return InterfaceFlags{.up = (flags & IFF_UP) != 0,
                        .broadcast = (flags & IFF_BROADCAST) != 0,
                        .loopback = (flags & IFF_LOOPBACK) != 0,
                        .point_to_point = (flags & IFF_POINTOPOINT) != 0,
                        .multicast = (flags & IFF_MULTICAST) != 0,
                        .running = (flags & IFF_RUNNING) != 0};
}

}  // namespace

std::string InterfaceAddress::String() const {
  if (kind == Kind::kOther) return text;
  auto address = IP::FromBytes(ip);
  // FromBytes refuses lengths other than 4 and 16, and such an address renders as "?".
  std::string out = address ? address->String() : std::string("?");
  if (kind == Kind::kIP) return out;
  int bits = MaskPrefixLength(mask, static_cast<int>(ip.size()) * 8);
  if (bits >= 0) return out + "/" + std::to_string(bits);
  std::string hex;
  for (uint8_t b : mask) hex += fmt::format("{:02x}", b);
  return out + "/" + hex;
}

InterfaceScan SystemInterfaceProvider::Interfaces(const ::platform::Context& ctx) {
  // A context that has already ended returns its error without asking the host.
  if (auto err = ctx.Err()) return {{}, *err};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {{}, ::platform::Error(fmt::format("list network interfaces: {}", std::strerror(errno)))};
  }
  std::vector<ObservedInterface> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    std::string name = entry->ifa_name;
    ObservedInterface* iface = nullptr;
    // Entries of one interface need not be adjacent in the list, so each is matched by name
    // against the interfaces found so far.
    for (auto& seen : out) {
      if (seen.name == name) iface = &seen;
    }
    if (iface == nullptr) {
      // The context is checked only when a new name appears. The interfaces gathered up to then go
      // back with the error, and the list must be freed on this path too.
      if (auto err = ctx.Err()) {
        freeifaddrs(list);
        return {std::move(out), *err};
      }
      // Index and flags come from the first entry with this name; later entries only add
      // addresses. if_nametoindex gives 0 if the interface has vanished since the list was taken.
      out.push_back(ObservedInterface{static_cast<int>(if_nametoindex(entry->ifa_name)), name,
                                      FlagsOf(entry->ifa_flags), {}});
      // Taken after push_back, which may move the elements. The pointer is used for this entry
      // only and looked up again for the next.
      iface = &out.back();
    }
    auto ip = SockaddrBytes(entry->ifa_addr);
    // The interface itself stays in the result, so one without an IP address is still reported,
    // with an empty addrs.
    if (!ip) continue;
    auto mask = SockaddrBytes(entry->ifa_netmask);
    iface->addrs.push_back(mask ? InterfaceAddress::IPNet(*ip, *mask) : InterfaceAddress::IPOnly(*ip));
  }
  // Names, addresses and masks have been copied into out by now, so nothing returned points into
  // the list.
  freeifaddrs(list);
  return {std::move(out), std::nullopt};
}

}  // namespace tarvos::pos::app::mobileaccess
