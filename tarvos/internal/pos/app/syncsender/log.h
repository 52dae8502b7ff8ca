// The log lines of the sync sender share their operation and the fields of
// the row they are about. Internal to this directory.
#pragma once

#include <string_view>
#include <vector>

#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/domain/sync/outbox_message.h"

namespace tarvos::pos::app::syncsender::internal {

namespace logging = ::tarvos::platform::logging;

inline constexpr std::string_view kOperation = "sync.sender";

inline logging::LogFields Fields(std::string_view action, std::string_view result, std::string_view error_code = {}) {
  return logging::LogFields{.operation = std::string(kOperation),
                            .action = std::string(action),
                            .result = std::string(result),
                            .error_code = std::string(error_code)};
}

// The fields of a line about one row.
inline logging::LogFields RowFields(const ::tarvos::pos::domain::sync::OutboxMessage& row, std::string_view action,
                                    std::string_view result, std::string_view error_code = {}) {
  logging::LogFields f = Fields(action, result, error_code);
  f.node_device_id = row.node_device_id;
  f.client_device_id = row.client_device_id.value_or("");
  f.session_id = row.session_id.value_or("");
  f.actor_employee_id = row.actor_employee_id.value_or("");
  return f;
}

inline logging::DataLogFields RowData(const ::tarvos::pos::domain::sync::OutboxMessage& row, std::string_view action,
                                      std::string_view result, std::string_view direction) {
  logging::DataLogFields f;
  static_cast<logging::LogFields&>(f) = RowFields(row, action, result);
  f.data_object = "pos_sync_outbox";
  f.data_object_id = row.id;
  f.data_direction = std::string(direction);
  return f;
}

}  // namespace tarvos::pos::app::syncsender::internal
