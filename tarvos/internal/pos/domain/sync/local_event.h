// LocalEvent: one row of the node's append-only local event log. Every
// committed domain event is kept here, whether or not it ever leaves the node;
// payload_json holds the whole envelope text. Plain value.
#pragma once

#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct LocalEvent {
  std::string id;  // row id
  std::string event_id;
  std::string command_id;
  std::string envelope_version;  // "1"
  std::string event_type;
  std::string aggregate_type;
  std::string aggregate_id;
  std::optional<std::string> restaurant_id;
  std::string device_id;
  std::string node_device_id;
  std::optional<std::string> client_device_id;
  std::optional<std::string> shift_id;
  std::optional<std::string> actor_employee_id;
  std::optional<std::string> session_id;
  std::string payload_json;  // the envelope as stored, byte for byte
  TimePoint occurred_at = kZeroTime;
  TimePoint created_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<LocalEvent> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
