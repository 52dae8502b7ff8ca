// From one interface scan to a snapshot: the listen address and the override
// URL read once, every address classified and scored, stable endpoint ids,
// and the recommendation, which each read runs again with the address the
// request arrived on. Pure functions; the resolver and the view call them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/endpoint/url.h"
#include "tarvos/internal/pos/app/mobileaccess/interfaces.h"
#include "tarvos/internal/pos/app/mobileaccess/snapshot.h"

namespace tarvos::pos::app::mobileaccess {

// What the listen address allows.
struct ListenerPolicy {
  std::string port;  // plain decimal; empty when refused
  bool wildcard = false;
  std::optional<IP> address;  // the one address the server is bound to
  std::string reason_code;    // empty when automatic endpoints can be offered
};

ListenerPolicy ParseListener(std::string_view listen_addr);

struct NormalizedURL {
  std::string text;
  ::tarvos::platform::endpoint::URL url;
};
// An absolute http(s) URL without user, query or fragment, scheme lower-cased
// and trailing slashes dropped; nullopt when refused.
std::optional<NormalizedURL> NormalizeAbsoluteURL(std::string_view text, bool https_only);
// The host of a URL without port and brackets, and the port text (empty when none).
std::string URLHostName(const ::tarvos::platform::endpoint::URL& url);
std::string URLPort(const ::tarvos::platform::endpoint::URL& url);

// The override endpoint of a valid POS_ADVERTISED_URL; nullopt when refused.
std::optional<LANEndpoint> ParseDeploymentOverride(std::string_view text);

// What the resolver's settings contribute to every snapshot.
struct SnapshotInputs {
  std::chrono::nanoseconds stale_after{};
  ListenerPolicy listener;
  std::optional<LANEndpoint> override_endpoint;
  bool override_invalid = false;
};

Snapshot BuildSnapshot(const SnapshotInputs& inputs, TimePoint scan_time,
                       const std::vector<ObservedInterface>& interfaces, bool scan_error);

// The snapshot ranked again; request_address is the local address a request
// arrived on (absent while a snapshot is built).
Snapshot Recommend(const std::optional<IP>& request_address, Snapshot snapshot);

}  // namespace tarvos::pos::app::mobileaccess
