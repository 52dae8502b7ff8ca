// The resolver's answer: the usable LAN endpoints of one interface scan, the
// record of every classified address, and the one endpoint to recommend.
// Plain values; a Snapshot is copied whole in and out of the resolver.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/app/mobileaccess/ip.h"

namespace tarvos::pos::app::mobileaccess {

using TimePoint = ::platform::clock::TimePoint;
using ::platform::clock::kZeroTime;

inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusAmbiguous = "ambiguous";
inline constexpr std::string_view kStatusUnavailable = "unavailable";

inline constexpr std::string_view kSourceAutoDetected = "auto_detected";
inline constexpr std::string_view kSourceDeploymentOverride = "deployment_override";
inline constexpr std::string_view kSourceCloudContract = "cloud_contract";

inline constexpr std::string_view kDispositionAccepted = "accepted";
inline constexpr std::string_view kDispositionRejected = "rejected";

inline constexpr std::string_view kReasonNotRefreshed = "not_refreshed";
inline constexpr std::string_view kReasonNoUsableLANAddress = "no_usable_lan_address";

// The settings of the resolver; durations not above zero take their defaults.
struct Config {
  std::string listen_addr;          // POS_HTTP_ADDR; blank means ":8080"
  std::string deployment_override;  // POS_ADVERTISED_URL
  std::chrono::nanoseconds refresh_interval{};     // 20 s
  std::chrono::nanoseconds stale_after{};          // 45 s
  std::chrono::nanoseconds refresh_timeout{};      // 2 s
  std::chrono::nanoseconds refresh_retry_delay{};  // 2 s
};

struct LANEndpoint {
  std::string id;
  std::string interface_id;
  std::string interface_name;
  int interface_index = 0;
  std::optional<IP> ip;
  int prefix_length = 0;
  std::optional<Prefix> cidr;
  std::optional<Prefix> subnet;
  std::string base_url;
  std::string checker_url;
  std::string source;
  std::string reason_code;
  int score = 0;  // the rank; no view shows it
};

// Why one address was or was not offered.
struct Candidate {
  std::string disposition;
  std::string endpoint_id;
  std::string interface_id;
  std::string interface_name;
  int interface_index = 0;
  std::optional<IP> ip;
  int prefix_length = -1;
  std::optional<Prefix> cidr;
  std::optional<Prefix> subnet;
  std::string reason_code;
};

struct Snapshot {
  std::string status = std::string(kStatusUnavailable);
  std::string recommended_endpoint_id;
  std::vector<LANEndpoint> endpoints;
  std::vector<Candidate> candidates;
  std::string source = std::string(kSourceAutoDetected);
  std::string reason_code = std::string(kReasonNotRefreshed);
  TimePoint observed_at = kZeroTime;
  TimePoint stale_after = kZeroTime;
};

// The snapshot before any scan: "unavailable", "not_refreshed".
inline Snapshot InitialSnapshot() { return Snapshot{}; }

}  // namespace tarvos::pos::app::mobileaccess
