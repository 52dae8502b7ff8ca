/*
 * Joins a snapshot path to the cloud URL as plain text and parses both, returning the result only
 * when scheme and host are unchanged, and separately compares the origins of two complete URLs.
 */
#include "tarvos/internal/pos/app/provisioning/snapshot_address.h"

#include "platform/text/text.h"
#include "tarvos/internal/platform/endpoint/url.h"

namespace tarvos::pos::app::provisioning {

using ::platform::Fail;
namespace endpoint = ::tarvos::platform::endpoint;

::platform::Result<std::string> SnapshotAddress(std::string_view cloud_url, std::string_view snapshot_url) {
  // "@evil.example/x" or ".evil.example/x" would otherwise extend the host.
  if (!snapshot_url.empty() && !snapshot_url.starts_with('/')) {
    return Fail("snapshot_url must be a path below the cloud URL");
  }
  std::string address = std::string(cloud_url) + std::string(snapshot_url);
  auto base = endpoint::ParseURL(cloud_url);
  // Without a host in the base, the comparison below would have nothing to hold the joined address
  // to.
  if (!base || base->host.empty()) return Fail("snapshot download needs an absolute cloud URL");
  auto joined = endpoint::ParseURL(address);
  if (!joined || joined->scheme != base->scheme || joined->host != base->host) {
    return Fail("snapshot_url must be a path below the cloud URL");
  }
  return address;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  auto x = endpoint::ParseURL(a);
  auto y = endpoint::ParseURL(b);
  // A URL that does not parse matches nothing, not even an identical string.
  return x && y && !x->host.empty() && x->scheme == y->scheme &&
         ::platform::text::AsciiLower(x->host) == ::platform::text::AsciiLower(y->host);
}

}  // namespace tarvos::pos::app::provisioning
