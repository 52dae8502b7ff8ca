// The keys under which one device is counted. PeerKey: the server's
// connections and event streams per peer, the full address (an IPv4-mapped
// IPv6 address counts as its IPv4 address), so each IPv6 screen of a
// restaurant's one /64 has its own share. PeerNetworkKey: the PIN limiters'
// per-address counts, where a guesser must not gain attempts by picking new
// addresses from its /64, so IPv6 counts under its /64. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvos::platform::http {

// ip: a numeric address as the socket reports it ("192.0.2.7",
// "::ffff:192.0.2.7", "2001:db8::1", "fe80::1%eth0"). Text that is no
// address is its own key.
std::string PeerKey(std::string_view ip);
std::string PeerNetworkKey(std::string_view ip);

}  // namespace tarvos::platform::http
