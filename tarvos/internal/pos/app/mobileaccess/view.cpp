/*
 * Builds the record of mobile URLs for clients from one resolver snapshot and one relay report,
 * then writes it as JSON. BuildDTO turns the LAN endpoints into entries first, judging
 * auto-detected ones against the caller's time, and appends a single relay entry last.
 * RelayEndpointDTO lets a claim of "ready" stand only if the relay's URLs, health and times bear
 * it out. Overall status and recommendation are settled after both steps, because a ready relay
 * takes over only when no LAN entry is ready.
 */
#include "tarvos/internal/pos/app/mobileaccess/view.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/mobileaccess/classify.h"

namespace tarvos::pos::app::mobileaccess {
namespace {

using ::platform::text::AsciiLower;
using ::platform::text::TrimSpace;

constexpr std::string_view kRelayID = "cloud-relay";

// The reason and health an entry falls back on when the relay reports no acceptable value of its
// own.
struct RelayDefaults {
  std::string_view status, reason, health;
};
// Doubles as the list of known statuses: one without a row here ends as "unavailable" with
// cloud_relay_status_invalid. The match is exact, with no trimming or case folding.
constexpr RelayDefaults kRelayDefaults[] = {
    {"ready", "cloud_relay_ready", "healthy"},
    {"stale", "cloud_relay_stale", "stale"},
    {"planned", "cloud_relay_planned", "not_configured"},
    {"unavailable", "cloud_relay_unavailable", "offline"},
    {"provisioning", "cloud_relay_provisioning", "connecting"},
};

// Null means an unknown status, so callers must test for it; any other result points into the
// static table and stays valid.
const RelayDefaults* DefaultsOf(std::string_view status) {
  for (const auto& d : kRelayDefaults) {
    if (d.status == status) return &d;
  }
  return nullptr;
}

bool ValidRelayHealth(std::string_view health) {
  for (std::string_view h : {"healthy", "stale", "offline", "connecting", "not_configured"}) {
    if (h == health) return true;
  }
  return false;
}

// Lower-cases the host and drops one trailing dot, so "Relay.Local." and "relay.local" compare
// equal and meet the same suffix checks.
std::string Hostname(const ::tarvos::platform::endpoint::URL& url) {
  std::string host = AsciiLower(URLHostName(url));
  if (host.ends_with('.')) host.pop_back();
  return host;
}

bool PublicRelayURL(const ::tarvos::platform::endpoint::URL& url) {
  if (AsciiLower(url.scheme) != "https") return false;
  std::string host = Hostname(url);
  if (host.empty() || host == "localhost" || host.find('.') == host.npos) return false;
  if (auto ip = IP::Parse(host)) {
    return ip->IsGlobalUnicast() && !ip->IsPrivate() && !ip->IsLoopback() && !ip->IsLinkLocalUnicast();
  }
  // IP literals have returned above, so only names get here; "relay.local" has a dot and still has
  // to be refused by its ending.
  for (std::string_view suffix : {".localhost", ".local", ".lan", ".internal", ".home.arpa"}) {
    if (host.ends_with(suffix)) return false;
  }
  return true;
}

bool SameRelayOrigin(const ::tarvos::platform::endpoint::URL& a, const ::tarvos::platform::endpoint::URL& b) {
  auto port = [](const ::tarvos::platform::endpoint::URL& u) {
    std::string p = URLPort(u);
    return p.empty() ? std::string("443") : p;
  };
  return AsciiLower(a.scheme) == AsciiLower(b.scheme) && Hostname(a) == Hostname(b) && port(a) == port(b);
}

// The status is passed in because staleness depends on the snapshot's times, which the endpoint
// does not carry. An absent ip, cidr or subnet becomes an empty string.
EndpointDTO LANEndpointDTO(std::string_view status, const LANEndpoint& e) {
  EndpointDTO d;
  d.id = e.id;
  d.kind = "lan";
  d.status = std::string(status);
  d.base_url = e.base_url;
  d.checker_url = e.checker_url;
  d.source = e.source;
  d.reason_code = SafeReasonCode(e.reason_code, "lan_candidate");
  d.interface_id = e.interface_id;
  d.interface_name = e.interface_name;
  d.interface_index = e.interface_index;
  d.ip = e.ip ? e.ip->String() : std::string();
  d.prefix_length = e.prefix_length;
  d.cidr = e.cidr ? e.cidr->String() : std::string();
  d.subnet = e.subnet ? e.subnet->String() : std::string();
  std::string name = e.interface_name.empty() ? e.interface_id : e.interface_name;
  if (e.source == kSourceDeploymentOverride) {
    d.display_label = "POS_ADVERTISED_URL";
    auto parsed = ::tarvos::platform::endpoint::ParseURL(e.base_url);
    if (parsed && !parsed->host.empty()) d.display_label += " \u00b7 " + parsed->host;
  } else {
    d.display_label = d.cidr.empty() ? name : name + " \u00b7 " + d.cidr;
  }
  return d;
}

EndpointDTO RelayEndpointDTO(TimePoint now, const RelaySnapshot& relay) {
  std::string status = relay.status.empty() ? "planned" : relay.status;
  const RelayDefaults* defaults = DefaultsOf(status);
  // This reason survives only for known statuses other than "ready"; the branches below replace it
  // in the other cases.
  std::string reason = SafeReasonCode(relay.reason_code, defaults ? defaults->reason : "cloud_relay_status_invalid");
  std::string health(defaults ? defaults->health : "not_configured");
  if (ValidRelayHealth(relay.health)) health = relay.health;

  auto base = NormalizeAbsoluteURL(relay.base_url, true);
  bool base_blank = ::platform::text::IsBlank(relay.base_url);
  bool base_usable = base_blank || (base && PublicRelayURL(base->url));
  auto checker = NormalizeAbsoluteURL(relay.checker_url, true);
  // With a base URL present, the checker must share its origin, so a bad base also removes a
  // checker that is public by itself. A blank base does not.
  bool checker_usable = checker && PublicRelayURL(checker->url) && (base_blank || (base && SameRelayOrigin(base->url, checker->url)));

  auto unavailable = [&](std::string why) {
    status = "unavailable";
    health = "offline";
    reason = std::move(why);
  };
  // Only a "ready" claim is put to the test, and the first failing check names the reason. Other
  // known statuses keep their status, though unusable URLs are still blanked below.
  if (status == "ready") {
    if (!relay.end_to_end_ready) {
      unavailable("cloud_relay_end_to_end_not_ready");
    } else if (base_blank || !base_usable || !checker_usable) {
      unavailable("cloud_relay_url_invalid");
    } else if (health != "healthy") {
      unavailable("cloud_relay_health_unready");
    } else if (relay.observed_at == kZeroTime || relay.stale_after == kZeroTime || relay.observed_at > now ||
               relay.stale_after <= relay.observed_at) {
      unavailable("cloud_relay_freshness_invalid");
    } else if (now >= relay.stale_after) {
      // The times are coherent but the window has closed, so the relay counts as stale rather than
      // unavailable; now equal to stale_after already lands here.
      status = "stale";
      health = "stale";
      reason = "cloud_relay_stale";
    } else {
      health = "healthy";
      reason = SafeReasonCode(relay.reason_code, "cloud_relay_ready");
    }
  } else if (!defaults) {
    unavailable("cloud_relay_status_invalid");
  }

  EndpointDTO d;
  d.id = std::string(kRelayID);
  d.kind = "cloud_relay";
  d.status = status;
  d.display_label = "Cloud Relay";
  // A usable base that is not blank must have parsed, which is what makes the dereference valid.
  d.base_url = base_usable && !base_blank ? base->text : std::string();
  d.checker_url = checker_usable ? checker->text : std::string();
  d.source = std::string(kSourceCloudContract);
  d.reason_code = reason;
  d.lan = false;
  d.relay_health = health;
  d.relay_observed_at = FormatTime(relay.observed_at);
  d.relay_stale_after = FormatTime(relay.stale_after);
  return d;
}

}  // namespace

std::string FormatTime(TimePoint t) {
  if (t == kZeroTime) return {};
  return ::platform::clock::FormatRFC3339(t);
}

std::string SafeReasonCode(std::string_view code, std::string_view fallback) {
  std::string c = AsciiLower(TrimSpace(code));
  // Length is counted in bytes after trimming, and one character outside the set rejects the whole
  // code. The fallback is returned unchecked.
  bool ok = !c.empty() && c.size() <= 64 && std::all_of(c.begin(), c.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
  return ok ? c : std::string(fallback);
}

MobileAccessDTO BuildDTO(TimePoint now, const Snapshot& snapshot, const RelaySnapshot& relay) {
  MobileAccessDTO dto;
  dto.status = snapshot.status;
  dto.observed_at = FormatTime(snapshot.observed_at);
  dto.stale_after = FormatTime(snapshot.stale_after);
  dto.source = snapshot.source;
  dto.reason_code = SafeReasonCode(snapshot.reason_code, kReasonNoUsableLANAddress);

  // The window excludes its end: with stale_after 45 s past the scan, a view at 45 s is already
  // stale. A missing time counts as stale too.
  bool stale = snapshot.observed_at == kZeroTime || snapshot.stale_after == kZeroTime || now >= snapshot.stale_after;
  bool any_ready = false;
  for (const auto& e : snapshot.endpoints) {
    bool entry_stale = e.source == kSourceAutoDetected && stale;
    any_ready = any_ready || !entry_stale;
    dto.endpoints.push_back(LANEndpointDTO(entry_stale ? "stale" : "ready", e));
  }
  dto.endpoints.push_back(RelayEndpointDTO(now, relay));
  // Refers into the vector, so nothing may be appended to dto.endpoints from here on.
  const EndpointDTO& relay_entry = dto.endpoints.back();
  dto.cloud_relay_status = relay_entry.status;

  // An id that matches no entry is dropped, so clients are not sent to an endpoint missing from
  // the list.
  if (!snapshot.recommended_endpoint_id.empty() &&
      std::any_of(dto.endpoints.begin(), dto.endpoints.end(),
                  [&](const EndpointDTO& d) { return d.id == snapshot.recommended_endpoint_id; })) {
    dto.recommended_endpoint_id = snapshot.recommended_endpoint_id;
  }
  // A recommendation set above survives here even if its entry is stale, unless a ready relay
  // replaces it. With no endpoints at all, the snapshot's own reason is kept instead of
  // snapshot_stale.
  if (!any_ready) {
    dto.status = std::string(kStatusUnavailable);
    if (stale && !snapshot.endpoints.empty()) dto.reason_code = "snapshot_stale";
    if (relay_entry.status == kStatusReady) {
      dto.recommended_endpoint_id = std::string(kRelayID);
      dto.status = std::string(kStatusReady);
      dto.source = std::string(kSourceCloudContract);
      dto.reason_code = "cloud_relay_ready";
    }
  } else if (dto.status == kStatusUnavailable) {
    // Only "unavailable" is raised to "ready"; "ambiguous" passes through unchanged.
    dto.status = std::string(kStatusReady);
  }
  return dto;
}

wire::Json EndpointDTO::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "kind", kind);
  wire::Put(j, "status", status);
  wire::Put(j, "display_label", display_label);
  wire::Put(j, "base_url", base_url);
  wire::Put(j, "checker_url", checker_url);
  wire::Put(j, "source", source);
  wire::Put(j, "reason_code", reason_code);
  // LAN keys are written even when blank, as for an override without a cidr, while the relay's two
  // times vanish when empty.
  if (lan) {
    wire::Put(j, "interface_id", interface_id);
    wire::Put(j, "interface_name", interface_name);
    wire::Put(j, "interface_index", interface_index);
    wire::Put(j, "ip", ip);
    wire::Put(j, "prefix_length", prefix_length);
    wire::Put(j, "cidr", cidr);
    wire::Put(j, "subnet", subnet);
  } else {
    wire::Put(j, "relay_health", relay_health);
    wire::PutOmitEmpty(j, "relay_observed_at", relay_observed_at);
    wire::PutOmitEmpty(j, "relay_stale_after", relay_stale_after);
  }
  return j;
}

wire::Json MobileAccessDTO::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "status", status);
  if (recommended_endpoint_id) {
    wire::Put(j, "recommended_endpoint_id", *recommended_endpoint_id);
  } else {
    // The key is written as null rather than left out, so it is present in every record.
    j["recommended_endpoint_id"] = nullptr;
  }
  wire::Put(j, "observed_at", observed_at);
  wire::Put(j, "stale_after", stale_after);
  wire::Put(j, "source", source);
  wire::Put(j, "reason_code", reason_code);
  wire::Put(j, "endpoints", endpoints);
  wire::Put(j, "cloud_relay_status", cloud_relay_status);
  return j;
}

}  // namespace tarvos::pos::app::mobileaccess
