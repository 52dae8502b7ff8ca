// The node identity: the single row that says to which restaurant this node
// is paired, and the pairing read built from it. Pure values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::device {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// The id of the single identity row.
inline constexpr std::string_view kEdgeNodeIdentityID = "local";

// EdgeNodeStatus: pairing is the only writer, and writes "paired".
inline constexpr std::string_view kEdgeNodeStatusPaired = "paired";

struct EdgeNodeIdentity {
  std::string id;  // always "local"
  std::string node_device_id;
  std::string restaurant_id;
  std::string status;
  std::string pairing_code_hash;  // the pairing verifier; shown, never compared
  TimePoint paired_at = kZeroTime;
  TimePoint created_at = kZeroTime;  // a later pairing keeps it
  TimePoint updated_at = kZeroTime;

  // The node counts as paired when its identity row reads "paired".
  bool Paired() const { return status == kEdgeNodeStatusPaired; }

  wire::Json ToJSON() const;
  static ::platform::Result<EdgeNodeIdentity> FromJSON(const wire::Json& j);
};

// The pairing read. A node without an identity row answers paired false and
// nothing else.
struct PairingStatus {
  bool paired = false;
  std::optional<EdgeNodeIdentity> identity;
  std::string node_device_id;
  std::string restaurant_id;

  wire::Json ToJSON() const;
  static ::platform::Result<PairingStatus> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::device
