// OutboxMessage: one row of the outbox queue the cloud link drains. The store
// assigns sequence_no, takes device_id for a blank node_device_id and computes
// a blank sync_direction with DirectionForOutbox. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct OutboxMessage {
  std::string id;
  std::string command_id;
  int64_t sequence_no = 0;  // global order of the queue
  std::string origin;       // kCommandOrigin*
  std::optional<std::string> restaurant_id;
  std::string device_id;
  std::string node_device_id;
  std::optional<std::string> client_device_id;
  std::optional<std::string> actor_employee_id;
  std::optional<std::string> session_id;
  std::string aggregate_type;
  std::string aggregate_id;
  std::string command_type;    // the event type
  std::string sync_direction;  // kSyncDirection*
  std::string payload_json;    // the envelope text, byte for byte
  std::string status;          // kOutboxStatus*
  int attempts = 0;
  std::optional<TimePoint> next_retry_at;
  std::optional<TimePoint> locked_at;
  std::optional<std::string> locked_by;  // the worker holding the lease
  std::optional<TimePoint> sent_at;
  std::optional<std::string> last_error;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<OutboxMessage> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
