/*
 * Checks the view through its JSON, using snapshots built from made-up interfaces and a fixed
 * time. Scan runs the real BuildSnapshot, and View passes the result through BuildDTO and ToJSON,
 * so these tests also depend on how scans are classified and scored. Staleness is tested by moving
 * the time given to View while the scan stays at kNow. The relay cases start from a report that
 * passes every check or from a blank one, and use a snapshot without LAN endpoints, so the overall
 * status follows the relay alone.
 */
#include "tarvos/internal/pos/app/mobileaccess/view.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/app/mobileaccess/classify.h"
#include "tarvos/internal/pos/app/mobileaccess/fake_provider_test.h"

namespace tarvos::pos::app::mobileaccess {
namespace {

using namespace std::chrono_literals;
using testing::Iface;
using testing::kLAN;

// Every expected time is an offset from this: a Scan expires at 10:00:45, and ReadyRelay is
// observed at 09:59:50.
const TimePoint kNow = *::platform::clock::ParseRFC3339("2026-03-01T10:00:00Z");

// Port 8080 here is what the expected LAN URLs carry. The scan time is fixed at kNow, so a test
// ages the snapshot by passing View a later time.
Snapshot Scan(std::vector<ObservedInterface> interfaces, std::string advertised = "") {
  SnapshotInputs in;
  in.stale_after = 45s;
  in.listener = ParseListener(":8080");
  in.override_endpoint = ParseDeploymentOverride(advertised);
  return BuildSnapshot(in, kNow, interfaces, false);
}

// The default relay is blank, which the view shows as "planned"; it therefore cannot take over the
// recommendation in the LAN tests.
wire::Json View(TimePoint now, const Snapshot& s, const RelaySnapshot& relay = {}) {
  return BuildDTO(now, s, relay).ToJSON();
}

// Comparing the whole text also pins key order, the null recommendation, the empty overall times
// and the absence of the relay's two time keys.
TEST(ViewTest, DefaultSnapshotShowsOnlyThePlannedRelay) {
  wire::Json j = View(kNow, InitialSnapshot());
  EXPECT_EQ(wire::Marshal(j),
            R"({"status":"unavailable","recommended_endpoint_id":null,"observed_at":"","stale_after":"",)"
            R"("source":"auto_detected","reason_code":"not_refreshed","endpoints":[{"id":"cloud-relay",)"
            R"("kind":"cloud_relay","status":"planned","display_label":"Cloud Relay","base_url":"","checker_url":"",)"
            R"("source":"cloud_contract","reason_code":"cloud_relay_planned","relay_health":"not_configured"}],)"
            R"("cloud_relay_status":"planned"})");
}

TEST(ViewTest, LANEntryKeysAndLabel) {
  Snapshot s = Scan({Iface(3, "Ethernet", kLAN, {"192.168.1.20/24"})});
  wire::Json j = View(kNow + 1s, s);
  EXPECT_EQ(j["status"], "ready");
  EXPECT_EQ(j["reason_code"], "recommended_by_score");
  EXPECT_EQ(j["observed_at"], "2026-03-01T10:00:00Z");
  EXPECT_EQ(j["stale_after"], "2026-03-01T10:00:45Z");
  // One LAN entry plus the relay entry, which is appended even when no relay is set up.
  ASSERT_EQ(j["endpoints"].size(), 2u);
  const wire::Json& lan = j["endpoints"][0];
  EXPECT_EQ(j["recommended_endpoint_id"], lan["id"]);
  // Collected in iteration order and compared as a vector, so a missing, extra or moved key fails
  // the test.
  std::vector<std::string> keys;
  for (auto it = lan.begin(); it != lan.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "status", "display_label", "base_url", "checker_url", "source",
                                            "reason_code", "interface_id", "interface_name", "interface_index", "ip",
                                            "prefix_length", "cidr", "subnet"}));
  EXPECT_EQ(lan["display_label"], "Ethernet \u00b7 192.168.1.20/24");
  EXPECT_EQ(lan["base_url"], "http://192.168.1.20:8080");
  EXPECT_EQ(lan["checker_url"], "http://192.168.1.20:8080/mobile/checker");
  EXPECT_EQ(lan["subnet"], "192.168.1.0/24");
  EXPECT_EQ(lan["interface_index"], 3);
  EXPECT_EQ(j["endpoints"][1]["id"], "cloud-relay");
}

TEST(ViewTest, StaleSnapshots) {
  Snapshot s = Scan({Iface(3, "Ethernet", kLAN, {"192.168.1.20/24"})});
  // Exactly 45 s after the scan is the first stale instant, so this guards the boundary as well as
  // the outcome.
  wire::Json stale = View(kNow + 45s, s);
  EXPECT_EQ(stale["status"], "unavailable");
  EXPECT_EQ(stale["reason_code"], "snapshot_stale");
  EXPECT_EQ(stale["endpoints"][0]["status"], "stale");
  // Staleness does not clear the recommendation: with no ready relay to replace it, the id still
  // names the old LAN entry.
  EXPECT_EQ(stale["recommended_endpoint_id"], stale["endpoints"][0]["id"]);

  // The override never goes stale, so the view keeps the snapshot's status.
  Snapshot o = Scan({Iface(3, "Ethernet", kLAN, {"192.168.1.20/24"})}, "http://10.1.2.3:8080/pos");
  wire::Json with_override = View(kNow + 45s, o);
  EXPECT_EQ(with_override["status"], "ready");
  EXPECT_EQ(with_override["source"], "deployment_override");
  EXPECT_EQ(with_override["reason_code"], "deployment_override");
  EXPECT_EQ(with_override["recommended_endpoint_id"], "deployment-override");
  // The same record holds a stale detected entry and a ready override; that one ready entry keeps
  // the overall status from turning "unavailable".
  EXPECT_EQ(with_override["endpoints"][0]["status"], "stale");
  const wire::Json& entry = with_override["endpoints"][1];
  EXPECT_EQ(entry["status"], "ready");
  // The label shows host and port but not the /pos path, which does appear in the checker URL
  // below.
  EXPECT_EQ(entry["display_label"], "POS_ADVERTISED_URL \u00b7 10.1.2.3:8080");
  EXPECT_EQ(entry["interface_id"], "deployment-override");
  EXPECT_EQ(entry["interface_name"], "POS_ADVERTISED_URL");
  EXPECT_EQ(entry["interface_index"], 0);
  EXPECT_EQ(entry["prefix_length"], 0);
  EXPECT_EQ(entry["cidr"], "");
  EXPECT_EQ(entry["ip"], "10.1.2.3");
  EXPECT_EQ(entry["checker_url"], "http://10.1.2.3:8080/pos/mobile/checker");
  EXPECT_EQ(with_override["endpoints"].back()["id"], "cloud-relay");

  // Two alike Ethernet addresses tie for first place. Both entries are fresh, yet the view must
  // leave "ambiguous" as it is instead of raising it to "ready".
  Snapshot tie = Scan({Iface(4, "Ethernet", kLAN, {"192.168.1.10/24"}), Iface(5, "Ethernet 2", kLAN, {"192.168.2.10/24"})});
  wire::Json ambiguous = View(kNow, tie);
  EXPECT_EQ(ambiguous["status"], "ambiguous");
  EXPECT_EQ(ambiguous["reason_code"], "multiple_equal_candidates");
}

TEST(ViewTest, ReasonCodesAndTimes) {
  EXPECT_EQ(SafeReasonCode(" Recommended_By_Score ", "x"), "recommended_by_score");
  // Each value breaks the rule in its own way: a hyphen, an inner space, a non-ASCII letter, one
  // character over the limit of 64, and nothing at all.
  for (std::string bad : std::vector<std::string>{"with-hyphen", "two words", "caf\u00e9", std::string(65, 'a'), ""}) {
    EXPECT_EQ(SafeReasonCode(bad, "fallback"), "fallback") << bad;
  }
  EXPECT_EQ(FormatTime(kNow + 500ms), "2026-03-01T10:00:00.5Z");
  EXPECT_EQ(FormatTime(kNow), "2026-03-01T10:00:00Z");
  EXPECT_EQ(FormatTime(kZeroTime), "");
}

// The expected fields describe the relay entry; RelayEntry derives the overall expectations from
// status.
struct RelayCase {
  std::string name;
  RelaySnapshot relay;
  std::string status, reason, health, base_url, checker_url;
};

// GoogleTest finds this overload by argument type and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

// Passes every check for "ready". The base has no port and the checker says 443, so it also proves
// the two count as one origin; the blank reason calls up the default.
RelaySnapshot ReadyRelay() {
  return RelaySnapshot{.status = "ready",
                       .base_url = "https://203.0.113.10",
                       .checker_url = "https://203.0.113.10:443/mobile/checker",
                       .health = "healthy",
                       .observed_at = kNow - 10s,
                       .stale_after = kNow + 50s,
                       .reason_code = "",
                       .end_to_end_ready = true};
}

// Takes the report by value, so each case alters its own copy and the others keep the full
// starting report.
RelaySnapshot With(RelaySnapshot r, auto change) {
  change(r);
  return r;
}

class RelayTest : public ::testing::TestWithParam<RelayCase> {};

// InitialSnapshot has no endpoints and no recommended id. A ready relay must therefore fill in the
// overall fields itself, and any other relay leaves the status "unavailable" and the
// recommendation null.
TEST_P(RelayTest, RelayEntry) {
  const RelayCase& c = GetParam();
  wire::Json j = View(kNow, InitialSnapshot(), c.relay);
  const wire::Json& entry = j["endpoints"].back();
  EXPECT_EQ(entry["status"], c.status);
  EXPECT_EQ(entry["reason_code"], c.reason);
  EXPECT_EQ(entry["relay_health"], c.health);
  EXPECT_EQ(entry["base_url"], c.base_url);
  EXPECT_EQ(entry["checker_url"], c.checker_url);
  EXPECT_EQ(j["cloud_relay_status"], c.status);
  if (c.status == "ready") {
    EXPECT_EQ(j["status"], "ready");
    EXPECT_EQ(j["recommended_endpoint_id"], "cloud-relay");
    EXPECT_EQ(j["source"], "cloud_contract");
    EXPECT_EQ(j["reason_code"], "cloud_relay_ready");
    EXPECT_EQ(entry["relay_observed_at"], "2026-03-01T09:59:50Z");
  } else {
    EXPECT_EQ(j["status"], "unavailable");
    EXPECT_TRUE(j["recommended_endpoint_id"].is_null());
  }
}

const std::string kBase = "https://203.0.113.10";
// The explicit 443 is expected back unchanged: origins are compared with the default port filled
// in, but the URL text shown keeps what was given.
const std::string kChecker = "https://203.0.113.10:443/mobile/checker";

// HTTPBase and LoopbackBase change only the base, yet expect the checker blank too, because the
// origins no longer match. CheckerOnOtherPort is the reverse: 8443 against 443 drops the checker
// and keeps the base. Expired sets stale_after equal to now to hit the boundary, and UnknownStatus
// shows that good URLs remain visible under a refused status. Case names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayTest,
    ::testing::Values(
        RelayCase{"Ready", ReadyRelay(), "ready", "cloud_relay_ready", "healthy", kBase, kChecker},
        RelayCase{"NotEndToEnd", With(ReadyRelay(), [](auto& r) { r.end_to_end_ready = false; }), "unavailable",
                  "cloud_relay_end_to_end_not_ready", "offline", kBase, kChecker},
        RelayCase{"HTTPBase", With(ReadyRelay(), [](auto& r) { r.base_url = "http://203.0.113.10"; }), "unavailable",
                  "cloud_relay_url_invalid", "offline", "", ""},
        RelayCase{"PrivateBase",
                  With(ReadyRelay(), [](auto& r) { r.base_url = "https://192.168.1.5"; r.checker_url = "https://192.168.1.5/m"; }),
                  "unavailable", "cloud_relay_url_invalid", "offline", "", ""},
        RelayCase{"LoopbackBase", With(ReadyRelay(), [](auto& r) { r.base_url = "https://127.0.0.1"; }), "unavailable",
                  "cloud_relay_url_invalid", "offline", "", ""},
        RelayCase{"SingleLabelHost",
                  With(ReadyRelay(), [](auto& r) { r.base_url = "https://relay"; r.checker_url = "https://relay/m"; }),
                  "unavailable", "cloud_relay_url_invalid", "offline", "", ""},
        RelayCase{"CheckerOnOtherPort",
                  With(ReadyRelay(), [](auto& r) { r.checker_url = "https://203.0.113.10:8443/mobile/checker"; }),
                  "unavailable", "cloud_relay_url_invalid", "offline", kBase, ""},
        RelayCase{"Unhealthy", With(ReadyRelay(), [](auto& r) { r.health = "connecting"; }), "unavailable",
                  "cloud_relay_health_unready", "offline", kBase, kChecker},
        RelayCase{"Expired", With(ReadyRelay(), [](auto& r) { r.stale_after = kNow; }), "stale", "cloud_relay_stale",
                  "stale", kBase, kChecker},
        RelayCase{"ObservedInFuture", With(ReadyRelay(), [](auto& r) { r.observed_at = kNow + 1s; }), "unavailable",
                  "cloud_relay_freshness_invalid", "offline", kBase, kChecker},
        RelayCase{"UnknownStatus", With(ReadyRelay(), [](auto& r) { r.status = "exploded"; }), "unavailable",
                  "cloud_relay_status_invalid", "offline", kBase, kChecker},
        RelayCase{"Provisioning", With(RelaySnapshot{}, [](auto& r) { r.status = "provisioning"; }), "provisioning", "cloud_relay_provisioning",
                  "connecting", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvos::pos::app::mobileaccess
