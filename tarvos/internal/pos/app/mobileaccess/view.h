// The mobile-access view: a resolver snapshot and the cloud relay's state
// turned into the JSON record clients read the mobile URLs from. A pure
// function of its inputs; it reads no clock and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/app/mobileaccess/snapshot.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::mobileaccess {

namespace wire = ::tarvos::pos::domain::wire;

// What a relay source reports about the cloud relay.
struct RelaySnapshot {
  std::string status;  // empty means "planned"
  std::string base_url;
  std::string checker_url;
  std::string health;
  TimePoint observed_at = kZeroTime;
  TimePoint stale_after = kZeroTime;
  std::string reason_code;
  bool end_to_end_ready = false;
};

struct EndpointDTO {
  std::string id;
  std::string kind;
  std::string status;
  std::string display_label;
  std::string base_url;
  std::string checker_url;
  std::string source;
  std::string reason_code;
  bool lan = true;  // LAN entries carry the interface keys, the relay entry its health keys
  std::string interface_id;
  std::string interface_name;
  int64_t interface_index = 0;
  std::string ip;
  int64_t prefix_length = 0;
  std::string cidr;
  std::string subnet;
  std::string relay_health;
  std::string relay_observed_at;  // left out when empty
  std::string relay_stale_after;  // left out when empty

  wire::Json ToJSON() const;
};

struct MobileAccessDTO {
  std::string status;
  std::optional<std::string> recommended_endpoint_id;  // null when none
  std::string observed_at;
  std::string stale_after;
  std::string source;
  std::string reason_code;
  std::vector<EndpointDTO> endpoints;
  std::string cloud_relay_status;

  wire::Json ToJSON() const;
};

MobileAccessDTO BuildDTO(TimePoint now, const Snapshot& snapshot, const RelaySnapshot& relay);

// "" for the zero time, else UTC RFC 3339 without trailing fraction zeros.
std::string FormatTime(TimePoint t);
// The code trimmed and lower-cased when it is 1 to 64 of [a-z0-9_], else fallback.
std::string SafeReasonCode(std::string_view code, std::string_view fallback);

}  // namespace tarvos::pos::app::mobileaccess
