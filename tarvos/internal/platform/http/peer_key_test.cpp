#include "tarvos/internal/platform/http/peer_key.h"

#include <gtest/gtest.h>

namespace tarvos::platform::http {
namespace {

TEST(PeerKeyTest, IPv6CountsPerSlash64AndIPv4PerAddress) {
  struct Case {
    std::string ip, key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      // A dual-stack listener sees IPv4 peers in their mapped form: they must
      // not all fall into one /64.
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.8", "192.0.2.8"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"::1", "::/64"},
      {"not-an-address", "not-an-address"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerKey(c.ip), c.key) << c.ip;
}

}  // namespace
}  // namespace tarvos::platform::http
