/*
 * Checks the path from settings and an interface list to a ranked snapshot, with the interfaces
 * written out in the tests. Inputs runs the listen text and the override text through their
 * parsers, BuildSnapshot joins the result with the interfaces and a fixed scan time, and Recommend
 * may then rank that snapshot again for a request address. A table of cases covers classification,
 * scores and status; the separate tests after it cover ids, the override, scan errors and the two
 * text parsers. The tests share only constants and helpers without state, so their order does not
 * matter.
 */
#include "tarvos/internal/pos/app/mobileaccess/classify.h"

#include <gtest/gtest.h>

#include <map>

#include "tarvos/internal/pos/app/mobileaccess/fake_provider_test.h"

namespace tarvos::pos::app::mobileaccess {
namespace {

using namespace std::chrono_literals;
using testing::Iface;
using testing::kDown;
using testing::kLAN;
using testing::kLoopback;
using testing::kPointToPoint;

// A fixed moment, 20,440 days after the clock's epoch, so that the time checks can compare exact
// values and do not depend on when the test runs.
const TimePoint kScanTime = TimePoint{} + std::chrono::hours(24 * 365 * 56);

// The defaults give a wildcard listener on port 8080 and no override, so a test names only the
// setting it is about.
SnapshotInputs Inputs(std::string listen = ":8080", std::string advertised = "") {
  SnapshotInputs in;
  // The snapshot's stale_after must come out as the scan time plus this duration; ClassifyTest
  // repeats the 45s, so change both together.
  in.stale_after = 45s;
  in.listener = ParseListener(listen);
  in.override_endpoint = ParseDeploymentOverride(advertised);
  in.override_invalid = !advertised.empty() && !in.override_endpoint;
  return in;
}

// Gives "" for an endpoint without an address, such as an override that names a host, so callers
// can compare text without checking the optional first.
std::string IPOf(const LANEndpoint& e) { return e.ip ? e.ip->String() : ""; }

// The cases fill these fields by position, so a new field belongs at the end; one put in the
// middle would shift the values of every case below.
struct ClassifyCase {
  std::string name;
  std::vector<ObservedInterface> interfaces;
  std::string listen = ":8080";
  // Empty means that Recommend is not called and the ranking made by BuildSnapshot itself is
  // checked.
  std::string request_address;  // the local address a request arrived on
  std::string status;
  std::string reason;
  std::string recommended_ip;                    // empty: none recommended
  // Only the addresses listed here are checked. A candidate the case does not mention neither
  // passes nor fails it.
  std::map<std::string, std::string> reasons;    // address -> candidate reason
  // Scores are looked up among the endpoints, so an address listed here must also have been
  // offered. In WiFiBeatsVirtualSwitch both addresses are endpoints, and 180 for Wi-Fi against 100
  // for the virtual switch decides the recommendation.
  std::map<std::string, int> scores;             // address -> endpoint score
};

// Test names show the case, not its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, SnapshotOfOneScan) {
  const ClassifyCase& c = GetParam();
  Snapshot snap = BuildSnapshot(Inputs(c.listen), kScanTime, c.interfaces, false);
  if (!c.request_address.empty()) snap = Recommend(IP::Parse(c.request_address), snap);
  EXPECT_EQ(snap.status, c.status);
  EXPECT_EQ(snap.reason_code, c.reason);
  // The snapshot names its recommendation by endpoint id, while the cases name an address. The
  // text stays empty when no endpoint has that id, which is what cases without a recommendation
  // expect.
  std::string recommended;
  for (const auto& e : snap.endpoints) {
    if (e.id == snap.recommended_endpoint_id) recommended = IPOf(e);
  }
  EXPECT_EQ(recommended, c.recommended_ip);
  std::map<std::string, std::string> reasons;
  // Candidates without an address share the key "?", and an address seen twice keeps the reason of
  // its last candidate.
  for (const auto& cand : snap.candidates) reasons[cand.ip ? cand.ip->String() : "?"] = cand.reason_code;
  // Indexing the map adds an empty reason for an address that is no candidate, so a missing one
  // shows up as a mismatch with the expected text.
  for (const auto& [ip, reason] : c.reasons) EXPECT_EQ(reasons[ip], reason) << ip;
  for (const auto& [ip, score] : c.scores) {
    auto it = std::find_if(snap.endpoints.begin(), snap.endpoints.end(), [&](const auto& e) { return IPOf(e) == ip; });
    // Must be an ASSERT: it leaves the test before the next line dereferences the end iterator.
    ASSERT_NE(it, snap.endpoints.end()) << ip << " is no endpoint";
    EXPECT_EQ(it->score, score) << ip;
  }
  // Both times must also survive the second ranking, since snap may be the result of Recommend
  // here.
  EXPECT_EQ(snap.observed_at, kScanTime);
  EXPECT_EQ(snap.stale_after, kScanTime + 45s);
}

// Cases leave the address maps they do not check empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"WiFiBeatsVirtualSwitch",
                     {Iface(7, "vEthernet (WSL)", kLAN, {"172.26.16.1/20"}), Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})},
                     ":8080", "", "ready", "recommended_by_score", "192.168.1.20",
                     {{"172.26.16.1", "virtual_interface"}, {"192.168.1.20", "lan_candidate"}},
                     {{"192.168.1.20", 180}, {"172.26.16.1", 100}}},
        ClassifyCase{"ContainerBridgeAndContainerSubnet",
                     {Iface(2, "docker0", kLAN, {"172.17.0.1/16"}), Iface(4, "bridge", kLAN, {"172.17.5.9/16"}),
                      Iface(5, "vboxnet0", kLAN, {"192.168.99.1/24"}), Iface(6, "VirtualBox Host-Only Network", kLAN, {"192.168.56.1/24"}),
                      Iface(8, "eth0", kLAN, {"10.0.0.5/24"})},
                     ":8080", "", "ready", "recommended_by_score", "10.0.0.5",
                     {{"172.17.0.1", "container_interface"}, {"172.17.5.9", "container_subnet"},
                      {"192.168.99.1", "host_only_interface"}, {"192.168.56.1", "host_only_interface"}}},
        ClassifyCase{"TwoEqualEthernetsAreAmbiguous",
                     {Iface(5, "Ethernet 2", kLAN, {"192.168.2.10/24"}), Iface(4, "Ethernet", kLAN, {"192.168.1.10/24"})},
                     ":8080", "", "ambiguous", "multiple_equal_candidates", "192.168.1.10"},
        ClassifyCase{"RequestLocalAddressWins",
                     {Iface(5, "Ethernet 2", kLAN, {"192.168.2.10/24"}), Iface(4, "Ethernet", kLAN, {"192.168.1.10/24"})},
                     ":8080", "192.168.2.10", "ready", "request_local_address", "192.168.2.10"},
        ClassifyCase{"LoopbackRequestAddressTakesNoPart",
                     {Iface(5, "Ethernet 2", kLAN, {"192.168.2.10/24"}), Iface(4, "Ethernet", kLAN, {"192.168.1.10/24"})},
                     ":8080", "127.0.0.1", "ambiguous", "multiple_equal_candidates", "192.168.1.10"},
        ClassifyCase{"PointToPointSlash32", {Iface(9, "link0", kPointToPoint, {"10.8.0.2/32"})},
                     ":8080", "", "ready", "recommended_by_score", "10.8.0.2", {{"10.8.0.2", "virtual_interface"}},
                     {{"10.8.0.2", 20}}},
        ClassifyCase{"InterfaceClassesRankLow",
                     {Iface(1, "rmnet_data0", kLAN, {"10.1.0.2/24"}), Iface(2, "tailscale0", kLAN, {"10.2.0.2/24"}),
                      Iface(3, "wlp2s0", kLAN, {"10.3.0.2/24"}), Iface(4, "something", kLAN, {"10.4.0.2/24"})},
                     ":8080", "", "ready", "recommended_by_score", "10.3.0.2",
                     {{"10.1.0.2", "cellular_interface"}, {"10.2.0.2", "vpn_interface"}},
                     {{"10.1.0.2", 70}, {"10.2.0.2", 80}, {"10.3.0.2", 180}, {"10.4.0.2", 130}}},
        ClassifyCase{"AddressKindsRejected",
                     {Iface(1, "lo", kLoopback, {"127.0.0.1/8"}),
                      Iface(2, "eth0", kLAN, {"203.0.113.5/24", "169.254.3.4/16", "2001:db8::5/64", "fe80::1/64",
                                               "192.168.1.7", "0.0.0.0/8", "239.1.1.1/8"}),
                      Iface(3, "eth1", kDown, {"192.168.9.9/24"})},
                     ":8080", "", "unavailable", "no_usable_lan_address", "",
                     {{"127.0.0.1", "interface_loopback"}, {"203.0.113.5", "not_private_ipv4"},
                      {"169.254.3.4", "link_local_address"}, {"2001:db8::5", "ipv6_alpha_unsupported"},
                      {"fe80::1", "link_local_address"}, {"192.168.1.7", "prefix_unavailable"},
                      {"0.0.0.0", "unspecified_address"}, {"239.1.1.1", "multicast_address"},
                      {"192.168.9.9", "interface_down"}}},
        ClassifyCase{"EveryAddressDownGivesThatReason",
                     {Iface(3, "eth1", kDown, {"192.168.9.9/24", "10.0.0.1/8"})}, ":8080", "", "unavailable",
                     "interface_down", ""},
        ClassifyCase{"NoInterfaces", {}, ":8080", "", "unavailable", "no_usable_lan_address", ""},
        ClassifyCase{"LoopbackListenerOffersNothing",
                     {Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"}), Iface(4, "eth0", kLAN, {"10.0.0.2/24"})},
                     "127.0.0.1:8080", "", "unavailable", "listener_local_only", "",
                     {{"192.168.1.20", "listener_local_only"}}},
        ClassifyCase{"ListenerBoundToOneAddress",
                     {Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"}), Iface(4, "eth0", kLAN, {"10.0.0.2/24"})},
                     "192.168.1.20:8080", "", "ready", "recommended_by_score", "192.168.1.20",
                     {{"10.0.0.2", "listener_address_mismatch"}}},
        ClassifyCase{"ListenerPortZero", {Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})}, ":0", "", "unavailable",
                     "listener_port_unavailable", ""}),
    [](const auto& info) { return info.param.name; });
#pragma GCC diagnostic pop

TEST(ClassifyEndpointTest, URLsAndStableIDs) {
  // The wildcard host never appears in a URL; only port 9090 is taken from here and joined to each
  // interface address.
  auto inputs = Inputs("0.0.0.0:9090");
  Snapshot snap = BuildSnapshot(
      inputs, kScanTime,
      {Iface(4, "eth0", kLAN, {"192.168.1.30/24", "192.168.1.20/24"}), Iface(6, "", kLAN, {"10.0.0.2/24"})}, false);
  // Stops the test before the indexing below if an endpoint is missing.
  ASSERT_EQ(snap.endpoints.size(), 3u);
  const LANEndpoint& first = snap.endpoints[0];
  // The scan lists .30 before .20, so this shows that endpoints are put in address order and not
  // left in scan order.
  EXPECT_EQ(IPOf(first), "192.168.1.20");
  EXPECT_EQ(first.base_url, "http://192.168.1.20:9090");
  EXPECT_EQ(first.checker_url, "http://192.168.1.20:9090/mobile/checker");
  EXPECT_EQ(first.cidr->String(), "192.168.1.20/24");
  EXPECT_EQ(first.subnet->String(), "192.168.1.0/24");
  EXPECT_TRUE(first.interface_id.starts_with("lan-if-"));
  // The prefix "lan-if-" has 7 characters and the part after it has 16.
  EXPECT_EQ(first.interface_id.size(), 7u + 16u);
  // Two addresses in one subnet share a slot and are numbered in address order.
  EXPECT_TRUE(first.id.starts_with(first.interface_id + "-ipv4-")) << first.id;
  EXPECT_TRUE(first.id.ends_with("-1")) << first.id;
  EXPECT_TRUE(snap.endpoints[1].id.ends_with("-2")) << snap.endpoints[1].id;
  EXPECT_EQ(snap.endpoints[1].id.size(), first.id.size());
  // A nameless interface is known by its index.
  Snapshot other_index = BuildSnapshot(inputs, kScanTime, {Iface(7, "", kLAN, {"10.0.0.2/24"})}, false);
  // Name, address and prefix are the same in both scans and only the index differs, 6 against 7,
  // so the index must enter the id when there is no name.
  EXPECT_NE(snap.endpoints[2].interface_id, other_index.endpoints[0].interface_id);

  // The id depends on the interface name and the subnet only: a new address in
  // the subnet and a new index keep it.
  Snapshot moved = BuildSnapshot(inputs, kScanTime, {Iface(9, " ETH0 ", kLAN, {"192.168.1.77/24"})}, false);
  // Compared with the moved scan, this one differs in index, in host address and in the case and
  // spacing of the name.
  Snapshot single = BuildSnapshot(inputs, kScanTime, {Iface(4, "eth0", kLAN, {"192.168.1.20/24"})}, false);
  EXPECT_EQ(moved.endpoints[0].id, single.endpoints[0].id);
  // The displayed name is trimmed but keeps its capitals, although the id treats "ETH0" and "eth0"
  // as the same interface.
  EXPECT_EQ(moved.endpoints[0].interface_name, "ETH0");
  // 23 characters of interface id, 6 for "-ipv4-" and 12 for the rest make 41. A lone address in
  // its subnet gets no "-1" suffix, so the id would change in form if a second one joined it.
  EXPECT_EQ(single.endpoints[0].id.size(), first.interface_id.size() + 6 + 12);
}

TEST(ClassifyOverrideTest, OverrideWinsWhateverTheScanFound) {
  auto inputs = Inputs(":8080", "http://10.1.2.3:8080/pos/");
  ASSERT_TRUE(inputs.override_endpoint);
  // The scan error is set and a usable Wi-Fi address is present, so the override has to win over
  // both.
  Snapshot snap = BuildSnapshot(inputs, kScanTime, {Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})}, true);
  ASSERT_EQ(snap.endpoints.size(), 2u);
  // The override comes after the scanned endpoints, so its position says nothing about its rank.
  const LANEndpoint& o = snap.endpoints.back();
  EXPECT_EQ(o.id, "deployment-override");
  EXPECT_EQ(o.base_url, "http://10.1.2.3:8080/pos");
  // The trailing slash of "/pos/" is dropped before the checker path is appended; otherwise the
  // URL would contain "//mobile".
  EXPECT_EQ(o.checker_url, "http://10.1.2.3:8080/pos/mobile/checker");
  EXPECT_EQ(IPOf(o), "10.1.2.3");
  EXPECT_EQ(snap.status, "ready");
  EXPECT_EQ(snap.source, "deployment_override");
  EXPECT_EQ(snap.reason_code, "deployment_override");  // even after a partial scan
  EXPECT_EQ(snap.candidates.back().reason_code, "deployment_override");

  // A request address that matches a scanned endpoint decides between scanned endpoints, but does
  // not displace the override.
  Snapshot read = Recommend(IP::Parse("192.168.1.20"), snap);
  EXPECT_EQ(read.recommended_endpoint_id, "deployment-override");
  EXPECT_EQ(read.reason_code, "deployment_override");

  // A host name stays a host name.
  auto named = ParseDeploymentOverride("HTTPS://pos.example.com/");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->base_url, "https://pos.example.com");
  EXPECT_FALSE(named->ip);
}

// The refused texts fall into groups: a query, fragment or user part, a scheme other than http(s),
// hosts that are local, link-local, unspecified or multicast, and text without a scheme or host.
TEST(ClassifyOverrideTest, RefusedOverrides) {
  for (std::string text : {"http://10.1.2.3:8080/pos?x=1", "http://10.1.2.3/#top", "http://user:pw@10.1.2.3/",
                           "ftp://10.1.2.3/", "http://localhost:8080", "http://app.LOCALHOST/", "http://127.0.0.1/",
                           "http://169.254.1.1/", "http://0.0.0.0/", "http://224.0.0.5/", "mailto:a@b.c", "10.1.2.3",
                           "http://", "   "}) {
    EXPECT_FALSE(ParseDeploymentOverride(text)) << text;
  }
  auto inputs = Inputs("127.0.0.1:8080", "http://localhost:8080");
  EXPECT_TRUE(inputs.override_invalid);
  // The listener's reason comes first; without it the refused override names the cause.
  Snapshot local = BuildSnapshot(inputs, kScanTime, {}, false);
  EXPECT_EQ(local.reason_code, "listener_local_only");
  // Three causes apply at once here: a refused override, an interface that is down and a scan
  // error. The override's reason is the one reported.
  Snapshot down = BuildSnapshot(Inputs(":8080", "http://localhost:8080"), kScanTime,
                                {Iface(3, "eth1", kDown, {"192.168.9.9/24"})}, true);
  EXPECT_EQ(down.reason_code, "deployment_override_invalid");
  // A refused override still appears as the last candidate, so its rejection can be read from the
  // snapshot next to the scanned addresses.
  EXPECT_EQ(down.candidates.back().interface_id, "deployment-override");
  EXPECT_EQ(down.candidates.back().disposition, "rejected");
  EXPECT_EQ(down.candidates.back().reason_code, "deployment_override_invalid");
}

TEST(ClassifyScanErrorTest, FailedAndPartialScans) {
  // The same error flag gives two outcomes, decided by the list. With no interfaces the scan
  // counts as failed; with a usable address the status stays "ready" and only the reason tells
  // that the scan was partial.
  Snapshot failed = BuildSnapshot(Inputs(), kScanTime, {}, true);
  EXPECT_EQ(failed.status, "unavailable");
  EXPECT_EQ(failed.reason_code, "interface_scan_failed");
  Snapshot partial = BuildSnapshot(Inputs(), kScanTime, {Iface(3, "Wi-Fi", kLAN, {"192.168.1.20/24"})}, true);
  EXPECT_EQ(partial.status, "ready");
  EXPECT_EQ(partial.reason_code, "interface_scan_partial");
}

TEST(ClassifyListenerTest, ListenAddresses) {
  struct Case {
    std::string text, port, reason;
    bool wildcard;
    std::string address;
  };
  for (const Case& c : std::vector<Case>{{":8080", "8080", "", true, ""},
                                         {" 0.0.0.0:08080 ", "8080", "", true, ""},
                                         {"[::]:80", "80", "", true, ""},
                                         {"192.168.1.20:8080", "8080", "", false, "192.168.1.20"},
                                         {"[::ffff:192.168.1.20]:8080", "8080", "", false, "192.168.1.20"},
                                         {"LocalHost:8080", "8080", "listener_local_only", false, ""},
                                         {"127.0.0.2:8080", "8080", "listener_local_only", false, ""},
                                         {"[::1]:8080", "8080", "listener_local_only", false, ""},
                                         {"pos.example:8080", "8080", "listener_invalid", false, ""},
                                         {"8080", "", "listener_invalid", false, ""},
                                         {"::1:8080", "", "listener_invalid", false, ""},
                                         {":0", "", "listener_port_unavailable", false, ""},
                                         {":65536", "", "listener_port_unavailable", false, ""},
                                         {":http", "", "listener_port_unavailable", false, ""}}) {
    ListenerPolicy p = ParseListener(c.text);
    EXPECT_EQ(p.port, c.port) << c.text;
    EXPECT_EQ(p.reason_code, c.reason) << c.text;
    EXPECT_EQ(p.wildcard, c.wildcard) << c.text;
    // An address is expected only for a listener bound to one non-loopback address, and an
    // IPv4-mapped IPv6 address comes out as plain IPv4. Wildcard and loopback listeners leave it
    // absent.
    EXPECT_EQ(p.address ? p.address->String() : "", c.address) << c.text;
  }
}

TEST(ClassifyURLTest, NormalizeAbsoluteURL) {
  auto n = NormalizeAbsoluteURL(" HTTP://10.1.2.3:8080/app/ ", false);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "http://10.1.2.3:8080/app");
  // The same kind of URL passes above with https_only off, so the scheme alone causes this
  // refusal.
  EXPECT_FALSE(NormalizeAbsoluteURL("http://10.1.2.3/", true));
  EXPECT_TRUE(NormalizeAbsoluteURL("https://[2001:db8::1]:8443/", true));
  // A port without a host is not enough, even though the scheme is allowed.
  EXPECT_FALSE(NormalizeAbsoluteURL("https://:8443/", true));
}

}  // namespace
}  // namespace tarvos::pos::app::mobileaccess
