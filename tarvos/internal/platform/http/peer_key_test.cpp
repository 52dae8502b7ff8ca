#include "tarvos/internal/platform/http/peer_key.h"

#include <gtest/gtest.h>

namespace tarvos::platform::http {
namespace {

TEST(PeerKeyTest, ConnectionsCountPerAddressPinsPerSlash64) {
  struct Case {
    std::string ip, peer, network;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", "192.0.2.7"},
      // A dual-stack listener sees IPv4 peers in their mapped form: they are
      // their IPv4 addresses, never one IPv6 network.
      {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.8", "192.0.2.8", "192.0.2.8"},
      // Two screens of one restaurant's /64 are two peers.
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%eth0", "fe80::1", "fe80::/64"},
      {"fe80::2%eth0", "fe80::2", "fe80::/64"},
      {"::1", "::1", "::/64"},
      {"not-an-address", "not-an-address", "not-an-address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeerKey(c.ip), c.peer) << c.ip;
    EXPECT_EQ(PeerNetworkKey(c.ip), c.network) << c.ip;
  }
}

}  // namespace
}  // namespace tarvos::platform::http
