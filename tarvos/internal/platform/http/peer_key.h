// The key under which one device is counted: the server's connections and
// streams per peer, the PIN limiters' per-address counts. An IPv6 device
// picks addresses from its /64 freely, so every IPv6 address counts under
// its /64; an IPv4 address (also in its IPv4-mapped IPv6 form) counts on its
// own. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvos::platform::http {

// ip: a numeric address as the socket reports it ("192.0.2.7",
// "::ffff:192.0.2.7", "2001:db8::1", "fe80::1%eth0"). Text that is no
// address is its own key.
std::string PeerKey(std::string_view ip);

}  // namespace tarvos::platform::http
