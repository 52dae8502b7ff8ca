#include "tarvos/internal/platform/http/peer_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tarvos::platform::http {

namespace {

// The key of ip, with an IPv6 address's last 128 - prefix bits cleared.
std::string Key(std::string_view ip, bool slash64) {
  // A link-local address's zone names the interface, not the device.
  std::string text(ip.substr(0, ip.find('%')));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::string(ip);
  char out[INET6_ADDRSTRLEN];
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return ::inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? out : text;
  }
  if (slash64) std::memset(v6.s6_addr + 8, 0, 8);
  if (::inet_ntop(AF_INET6, &v6, out, sizeof out) == nullptr) return text;
  return slash64 ? std::string(out) + "/64" : std::string(out);
}

}  // namespace

std::string PeerKey(std::string_view ip) { return Key(ip, false); }
std::string PeerNetworkKey(std::string_view ip) { return Key(ip, true); }

}  // namespace tarvos::platform::http
