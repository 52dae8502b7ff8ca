// Operator sessions opened by PIN login on one client device of this node.
// Only an active session passes the operator gate; logout revokes it. Sessions
// never expire by time. Pure values; thread-safe as values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::employee {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// AuthSessionStatus.
inline constexpr std::string_view kAuthSessionStatusActive = "active";
inline constexpr std::string_view kAuthSessionStatusRevoked = "revoked";

struct AuthSession {
  std::string id;  // sent by the terminal with every command
  std::string restaurant_id;
  std::string node_device_id;
  std::string client_device_id;
  std::string employee_id;
  std::string status;
  TimePoint started_at = kZeroTime;
  TimePoint last_seen_at = kZeroTime;    // last read back by its terminal
  std::optional<TimePoint> expires_at;   // never set by this node
  std::optional<TimePoint> revoked_at;   // set at logout
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<AuthSession> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::employee
