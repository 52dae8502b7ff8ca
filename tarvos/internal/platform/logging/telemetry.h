// Telemetry records with the fixed attribute names that services, the audit
// trail and the agent link share. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/logging/attr.h"
#include "tarvos/internal/platform/logging/level.h"
#include "tarvos/internal/platform/logging/logger.h"

namespace tarvos::platform::logging {

// Members default to empty ({} keeps designated initialisers warning-free).
struct LogFields {
  std::string operation{};
  std::string action{};
  std::string result{};
  std::string error_code{};
  std::string request_id{};
  std::string node_device_id{};
  std::string client_device_id{};
  std::string session_id{};
  std::string actor_employee_id{};
};

struct DataLogFields : LogFields {
  std::string data_object{};
  std::string data_object_id{};
  std::string data_direction{};
};

// One record with "operation" ... "actor_employee_id" always present (texts
// trimmed, device, session and employee ids masked), then extra in order.
// A null logger means Default().
void Log(const Logger* logger, Level level, std::string_view msg, const LogFields& fields, std::vector<Attr> extra = {});
// As Log, with "data_object", "data_object_id" (masked), "data_direction"
// after the nine fixed attributes and before extra.
void LogData(const Logger* logger, Level level, std::string_view msg, const DataLogFields& fields,
             std::vector<Attr> extra = {});

// Trimmed; longer than 8 bytes becomes its first 8 bytes and "...".
std::string MaskID(std::string_view id);

}  // namespace tarvos::platform::logging
