// SyncEnvelope: the event envelope of one committed domain event. Its compact
// JSON text is stored byte for byte in the local event row and the outbox row
// and is what the cloud receives, so the key order below is part of the
// contract. Plain value; thread-safe as a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

inline constexpr std::string_view kEnvelopeVersion = "1";

struct SyncEnvelope {
  std::string version;  // kEnvelopeVersion
  std::string event_id;
  std::string command_id;
  std::string event_type;      // "OrderCreated"
  std::string aggregate_type;  // "Order"
  std::string aggregate_id;
  std::optional<std::string> restaurant_id;
  std::string device_id;       // the node device id
  std::string node_device_id;  // the same id again; the cloud reads this one
  std::optional<std::string> client_device_id;  // terminal or screen that sent the command
  std::optional<std::string> shift_id;
  std::optional<std::string> actor_employee_id;
  std::optional<std::string> session_id;
  TimePoint occurred_at = kZeroTime;
  wire::Json payload;  // any JSON value; null when unset

  wire::Json ToJSON() const;
  static ::platform::Result<SyncEnvelope> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
