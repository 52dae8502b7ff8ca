#include "tarvos/internal/pos/app/mobileaccess/classify.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "platform/text/text.h"

namespace tarvos::pos::app::mobileaccess {
namespace {

using ::platform::text::AsciiLower;
using ::platform::text::TrimSpace;

constexpr int kOverrideScore = 1000000;
constexpr int kLowestScore = -1073741824;
constexpr int kRequestMatchBonus = 10000;

enum class InterfaceClass { kCellular, kVPN, kVirtual, kPreferredLAN, kOther };

struct ClassRule {
  InterfaceClass cls;
  std::string_view reason;
  int score_change;
};

constexpr ClassRule kCellular{InterfaceClass::kCellular, "cellular_interface", -60};
constexpr ClassRule kVPN{InterfaceClass::kVPN, "vpn_interface", -50};
constexpr ClassRule kVirtual{InterfaceClass::kVirtual, "virtual_interface", -30};
constexpr ClassRule kPreferredLAN{InterfaceClass::kPreferredLAN, "lan_candidate", 50};
constexpr ClassRule kOther{InterfaceClass::kOther, "lan_candidate", 0};

const std::vector<Prefix>& ContainerSubnets() {
  static const std::vector<Prefix> subnets{*Prefix::Parse("172.17.0.0/16"), *Prefix::Parse("192.168.65.0/24"),
                                           *Prefix::Parse("10.0.75.0/24")};
  return subnets;
}

const std::vector<Prefix>& HostOnlySubnets() {
  static const std::vector<Prefix> subnets{*Prefix::Parse("192.168.56.0/24")};
  return subnets;
}

std::string NormalizedInterfaceName(std::string_view name) { return AsciiLower(TrimSpace(name)); }

bool HasAny(std::string_view name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != name.npos; });
}

bool LooksContainer(std::string_view name) {
  if (HasAny(name, {"docker", "podman", "container", "cni", "flannel", "kube", "lxc", "virbr"})) return true;
  return name.starts_with("br-") || (name.starts_with("veth") && !name.starts_with("vethernet"));
}

bool LooksHostOnly(std::string_view name) {
  return HasAny(name, {"host-only", "host only", "vboxnet", "virtualbox", "vmnet1", "vmnet8"});
}

bool PrefixContains(const std::vector<Prefix>& table, const IP& ip) {
  return std::any_of(table.begin(), table.end(), [&](const Prefix& p) { return p.Contains(ip); });
}

const ClassRule& ClassifyUsableInterface(const ObservedInterface& iface) {
  std::string name = NormalizedInterfaceName(iface.name);
  if (HasAny(name, {"rmnet", "ccmni", "cellular", "wwan", "mobile data", "pdp"})) return kCellular;
  if (HasAny(name, {"vpn", "wireguard", "tun", "tap", "tailscale", "zerotier", "ppp"})) return kVPN;
  if (HasAny(name, {"wsl", "hyper-v", "hyperv", "vethernet", "emulator", "virtual"})) return kVirtual;
  if (HasAny(name, {"wi-fi", "wifi", "wlan", "ethernet"}) || name.starts_with("wl") || name.starts_with("eth") ||
      name.starts_with("en")) {
    return kPreferredLAN;
  }
  if (iface.flags.point_to_point) return kVirtual;
  return kOther;
}

int ScoreInterface(const InterfaceFlags& flags, const ClassRule& cls, int prefix_length) {
  int score = 100;
  if (flags.broadcast) score += 20;
  if (flags.multicast) score += 10;
  if (flags.point_to_point) score -= 25;
  score += cls.score_change;
  if (prefix_length >= 31) score -= 25;
  return score;
}

std::string HexDigest(std::string_view key, size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (size_t i = 0; i < bytes && i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string StableInterfaceID(std::string_view name, int index) {
  std::string key = NormalizedInterfaceName(name);
  if (key.empty()) key = "interface-index-" + std::to_string(index);
  return "lan-if-" + HexDigest(key, 8);
}

std::string EndpointSlotKey(const LANEndpoint& e) {
  return e.interface_id + "|" + (e.subnet ? e.subnet->String() : std::string());
}

std::string StableEndpointID(int ordinal, int count, const LANEndpoint& e) {
  std::string id = e.interface_id + "-ipv4-" + HexDigest(EndpointSlotKey(e), 6);
  if (count >= 2) id += "-" + std::to_string(ordinal);
  return id;
}

struct ParsedAddress {
  std::optional<IP> ip;  // absent: unparsable
  int prefix_length = -1;
};

ParsedAddress ParseAddress(const InterfaceAddress& addr) {
  switch (addr.kind) {
    case InterfaceAddress::Kind::kIPNet: {
      auto ip = IP::FromBytes(addr.ip);
      if (!ip) return {};
      int bits = MaskPrefixLength(addr.mask, static_cast<int>(addr.ip.size()) * 8);
      // A mapped address with a full-width IPv6 mask counts the IPv4 part only.
      if (ip->Is4() && addr.ip.size() == 16 && bits >= 96) bits -= 96;
      else if (ip->Is4() && addr.ip.size() == 16) bits = -1;
      return {ip, bits};
    }
    case InterfaceAddress::Kind::kIP:
      return {IP::FromBytes(addr.ip), -1};
    case InterfaceAddress::Kind::kOther: {
      auto prefix = Prefix::Parse(addr.text);
      if (!prefix) return {};
      return {prefix->ip, prefix->bits};
    }
  }
  return {};
}

std::string_view RejectionReason(const ObservedInterface& iface, const std::optional<IP>& ip,
                                 const ListenerPolicy& listener) {
  if (!iface.flags.up) return "interface_down";
  if (iface.flags.loopback) return "interface_loopback";
  if (!ip || ip->IsUnspecified()) return "unspecified_address";
  if (ip->IsLoopback()) return "loopback_address";
  if (ip->IsMulticast()) return "multicast_address";
  if (ip->IsLinkLocalUnicast() || ip->IsLinkLocalMulticast()) return "link_local_address";
  if (!ip->Is4()) return "ipv6_alpha_unsupported";
  if (!ip->IsPrivate()) return "not_private_ipv4";
  std::string name = NormalizedInterfaceName(iface.name);
  if (LooksContainer(name)) return "container_interface";
  if (PrefixContains(ContainerSubnets(), *ip)) return "container_subnet";
  if (LooksHostOnly(name)) return "host_only_interface";
  if (PrefixContains(HostOnlySubnets(), *ip)) return "host_only_subnet";
  if (!listener.reason_code.empty()) return listener.reason_code;
  if (listener.address && *listener.address != *ip) return "listener_address_mismatch";
  return {};
}

struct Classified {
  Candidate candidate;
  std::optional<LANEndpoint> endpoint;
};

Classified ClassifyAddress(const ObservedInterface& iface, const InterfaceAddress& addr,
                           const ListenerPolicy& listener) {
  ParsedAddress parsed = ParseAddress(addr);
  Classified out;
  Candidate& c = out.candidate;
  c.disposition = std::string(kDispositionRejected);
  c.interface_id = StableInterfaceID(iface.name, iface.index);
  c.interface_name = std::string(TrimSpace(iface.name));
  c.interface_index = iface.index;
  c.ip = parsed.ip;
  c.prefix_length = parsed.prefix_length;
  if (!parsed.ip) {
    c.reason_code = "address_parse_failed";
    return out;
  }
  if (parsed.prefix_length < 0) {
    c.reason_code = "prefix_unavailable";
    return out;
  }
  c.cidr = Prefix{*parsed.ip, parsed.prefix_length};
  c.subnet = c.cidr->Masked();
  if (std::string_view reason = RejectionReason(iface, c.ip, listener); !reason.empty()) {
    c.reason_code = std::string(reason);
    return out;
  }
  const ClassRule& cls = ClassifyUsableInterface(iface);
  std::string host = parsed.ip->String();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  LANEndpoint e;
  e.interface_id = c.interface_id;
  e.interface_name = c.interface_name;
  e.interface_index = iface.index;
  e.ip = parsed.ip;
  e.prefix_length = parsed.prefix_length;
  e.cidr = c.cidr;
  e.subnet = c.subnet;
  e.base_url = "http://" + host + ":" + listener.port;
  e.checker_url = e.base_url + "/mobile/checker";
  e.source = std::string(kSourceAutoDetected);
  e.reason_code = std::string(cls.reason);
  e.score = ScoreInterface(iface.flags, cls, parsed.prefix_length);
  c.disposition = std::string(kDispositionAccepted);
  c.reason_code = e.reason_code;
  out.endpoint = std::move(e);
  return out;
}

std::string UniformRejectedReason(const std::vector<Candidate>& candidates) {
  std::string reason;
  for (const auto& c : candidates) {
    if (c.disposition != kDispositionRejected || c.reason_code.empty()) continue;
    if (reason.empty()) {
      reason = c.reason_code;
    } else if (reason != c.reason_code) {
      return {};
    }
  }
  return reason;
}

bool EndpointLess(const LANEndpoint& a, const LANEndpoint& b) {
  if (a.interface_index != b.interface_index) return a.interface_index < b.interface_index;
  if (a.ip != b.ip) {
    if (!a.ip || !b.ip) return !a.ip;  // an endpoint without address sorts first
    return *a.ip < *b.ip;
  }
  return a.id < b.id;
}

// Splits "host:port" or "[host]:port" as listen addresses are written.
bool SplitHostPort(std::string_view text, std::string& host, std::string& port) {
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == text.npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = std::string(text.substr(1, close - 1));
    port = std::string(text.substr(close + 2));
    return host.find('[') == host.npos && port.find_first_of("[]") == port.npos;
  }
  size_t colon = text.rfind(':');
  if (colon == text.npos) return false;
  std::string_view h = text.substr(0, colon);
  if (h.find(':') != h.npos || h.find_first_of("[]") != h.npos) return false;
  host = std::string(h);
  port = std::string(text.substr(colon + 1));
  return true;
}

}  // namespace

ListenerPolicy ParseListener(std::string_view listen_addr) {
  ListenerPolicy policy;
  std::string host, port;
  if (!SplitHostPort(TrimSpace(listen_addr), host, port)) {
    policy.reason_code = "listener_invalid";
    return policy;
  }
  bool digits = !port.empty() && port.size() <= 10 &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  long long number = digits ? std::stoll(port) : 0;
  if (!digits || number < 1 || number > 65535) {
    policy.reason_code = "listener_port_unavailable";
    return policy;
  }
  policy.port = std::to_string(number);
  std::string h(TrimSpace(host));
  if (h.empty() || h == "0.0.0.0" || h == "::") {
    policy.wildcard = true;
    return policy;
  }
  if (AsciiLower(h) == "localhost") {
    policy.reason_code = "listener_local_only";
    return policy;
  }
  auto ip = IP::Parse(h);
  if (!ip) {
    policy.reason_code = "listener_invalid";
  } else if (ip->IsLoopback() || ip->IsUnspecified()) {
    policy.reason_code = "listener_local_only";
  } else {
    policy.address = ip;
  }
  return policy;
}

std::string URLHostName(const ::tarvos::platform::endpoint::URL& url) {
  std::string_view host = url.host;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    return std::string(host.substr(1, close == host.npos ? host.npos : close - 1));
  }
  size_t colon = host.rfind(':');
  return std::string(colon == host.npos ? host : host.substr(0, colon));
}

std::string URLPort(const ::tarvos::platform::endpoint::URL& url) {
  std::string_view host = url.host;
  size_t close = host.starts_with('[') ? host.find(']') : 0;
  if (close == host.npos) return {};
  size_t colon = host.rfind(':');
  if (colon == host.npos || colon < close) return {};
  return std::string(host.substr(colon + 1));
}

std::optional<NormalizedURL> NormalizeAbsoluteURL(std::string_view text, bool https_only) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty() || trimmed.find_first_of("?#") != trimmed.npos) return std::nullopt;
  auto parsed = ::tarvos::platform::endpoint::ParseURL(trimmed);
  if (!parsed) return std::nullopt;
  auto& url = *parsed;
  if (url.scheme.empty() || url.host.empty() || url.user || !url.raw_query.empty() || url.force_query ||
      !url.fragment.empty() || !url.opaque.empty()) {
    return std::nullopt;
  }
  url.scheme = AsciiLower(url.scheme);
  if (url.scheme != "https" && (https_only || url.scheme != "http")) return std::nullopt;
  if (URLHostName(url).empty()) return std::nullopt;
  while (url.path.ends_with('/')) url.path.pop_back();
  while (url.raw_path.ends_with('/')) url.raw_path.pop_back();
  std::string out = url.String();
  while (out.ends_with('/')) out.pop_back();
  return NormalizedURL{std::move(out), std::move(url)};
}

std::optional<LANEndpoint> ParseDeploymentOverride(std::string_view text) {
  auto normalized = NormalizeAbsoluteURL(text, false);
  if (!normalized) return std::nullopt;
  std::string host = AsciiLower(URLHostName(normalized->url));
  if (host == "localhost" || host.ends_with(".localhost")) return std::nullopt;
  auto ip = IP::Parse(host);
  if (ip && (ip->IsLoopback() || ip->IsUnspecified() || ip->IsMulticast() || ip->IsLinkLocalUnicast() ||
             ip->IsLinkLocalMulticast())) {
    return std::nullopt;
  }
  LANEndpoint e;
  e.id = "deployment-override";
  e.interface_id = "deployment-override";
  e.interface_name = "POS_ADVERTISED_URL";
  e.ip = ip;
  e.base_url = normalized->text;
  e.checker_url = normalized->text + "/mobile/checker";
  e.source = std::string(kSourceDeploymentOverride);
  e.reason_code = "deployment_override";
  e.score = kOverrideScore;
  return e;
}

Snapshot BuildSnapshot(const SnapshotInputs& inputs, TimePoint scan_time,
                       const std::vector<ObservedInterface>& interfaces, bool scan_error) {
  Snapshot snap;
  snap.reason_code = std::string(kReasonNoUsableLANAddress);
  snap.observed_at = scan_time;
  snap.stale_after = scan_time + inputs.stale_after;

  std::vector<const ObservedInterface*> ordered;
  for (const auto& iface : interfaces) ordered.push_back(&iface);
  std::stable_sort(ordered.begin(), ordered.end(), [](const ObservedInterface* a, const ObservedInterface* b) {
    if (a->index != b->index) return a->index < b->index;
    return NormalizedInterfaceName(a->name) < NormalizedInterfaceName(b->name);
  });

  struct Seed {
    LANEndpoint endpoint;
    size_t candidate_index;
  };
  std::vector<Seed> seeds;
  for (const ObservedInterface* iface : ordered) {
    std::vector<std::pair<std::string, const InterfaceAddress*>> addrs;
    for (const auto& a : iface->addrs) addrs.emplace_back(a.String(), &a);
    std::stable_sort(addrs.begin(), addrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, addr] : addrs) {
      Classified classified = ClassifyAddress(*iface, *addr, inputs.listener);
      snap.candidates.push_back(std::move(classified.candidate));
      if (classified.endpoint) seeds.push_back({std::move(*classified.endpoint), snap.candidates.size() - 1});
    }
  }

  std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& sa, const Seed& sb) {
    const LANEndpoint& a = sa.endpoint;
    const LANEndpoint& b = sb.endpoint;
    if (a.interface_index != b.interface_index) return a.interface_index < b.interface_index;
    if (a.interface_id != b.interface_id) return a.interface_id < b.interface_id;
    if (a.ip != b.ip) return *a.ip < *b.ip;  // accepted endpoints always have an address
    return a.prefix_length < b.prefix_length;
  });
  std::map<std::string, int> per_slot;
  for (const auto& s : seeds) ++per_slot[EndpointSlotKey(s.endpoint)];
  std::map<std::string, int> ordinal;
  for (auto& s : seeds) {
    std::string key = EndpointSlotKey(s.endpoint);
    s.endpoint.id = StableEndpointID(++ordinal[key], per_slot[key], s.endpoint);
    snap.candidates[s.candidate_index].endpoint_id = s.endpoint.id;
    snap.endpoints.push_back(std::move(s.endpoint));
  }

  if (inputs.override_endpoint) {
    const LANEndpoint& o = *inputs.override_endpoint;
    snap.endpoints.push_back(o);
    snap.candidates.push_back(Candidate{.disposition = std::string(kDispositionAccepted),
                                        .endpoint_id = o.id,
                                        .interface_id = o.interface_id,
                                        .interface_name = o.interface_name,
                                        .interface_index = o.interface_index,
                                        .ip = o.ip,
                                        .prefix_length = o.prefix_length,
                                        .cidr = o.cidr,
                                        .subnet = o.subnet,
                                        .reason_code = "deployment_override"});
  }
  if (inputs.override_invalid) {
    Candidate rejected;
    rejected.disposition = std::string(kDispositionRejected);
    rejected.interface_id = "deployment-override";
    rejected.reason_code = "deployment_override_invalid";
    snap.candidates.push_back(std::move(rejected));
  }

  snap = Recommend(std::nullopt, std::move(snap));
  if (snap.endpoints.empty()) {
    std::string uniform = UniformRejectedReason(snap.candidates);
    if (!inputs.listener.reason_code.empty()) {
      snap.reason_code = inputs.listener.reason_code;
    } else if (inputs.override_invalid) {
      snap.reason_code = "deployment_override_invalid";
    } else if (scan_error) {
      snap.reason_code = "interface_scan_failed";
    } else if (!uniform.empty()) {
      snap.reason_code = uniform;
    } else {
      snap.reason_code = std::string(kReasonNoUsableLANAddress);
    }
  } else if (scan_error && snap.status != kStatusAmbiguous && snap.source != kSourceDeploymentOverride) {
    snap.reason_code = "interface_scan_partial";
  }
  return snap;
}

Snapshot Recommend(const std::optional<IP>& request_address, Snapshot snapshot) {
  if (snapshot.endpoints.empty()) {
    snapshot.status = std::string(kStatusUnavailable);
    snapshot.recommended_endpoint_id.clear();
    return snapshot;
  }
  bool request_counts = request_address && !request_address->IsLoopback() && !request_address->IsUnspecified();
  int best_score = kLowestScore;
  const LANEndpoint* best = nullptr;
  int ties = 0;
  bool matched = false;
  for (const auto& e : snapshot.endpoints) {
    int score = e.score;
    if (request_counts && e.ip && *e.ip == *request_address) {
      score += kRequestMatchBonus;
      matched = true;
    }
    if (score > best_score) {
      best_score = score;
      best = &e;
      ties = 1;
    } else if (score == best_score) {
      ++ties;
      if (EndpointLess(e, *best)) best = &e;
    }
  }
  snapshot.recommended_endpoint_id = best->id;
  snapshot.source = best->source;
  snapshot.status = std::string(kStatusReady);
  if (best->source == kSourceDeploymentOverride) {
    snapshot.reason_code = "deployment_override";
  } else if (ties >= 2) {
    snapshot.status = std::string(kStatusAmbiguous);
    snapshot.reason_code = "multiple_equal_candidates";
  } else if (matched) {
    snapshot.reason_code = "request_local_address";
  } else {
    snapshot.reason_code = "recommended_by_score";
  }
  return snapshot;
}

}  // namespace tarvos::pos::app::mobileaccess
