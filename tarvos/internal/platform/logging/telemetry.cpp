// Telemetry records over the logger.
#include "tarvos/internal/platform/logging/telemetry.h"

#include "tarvos/internal/platform/logging/format.h"

namespace tarvos::platform::logging {

std::string MaskID(std::string_view id) {
  std::string_view trimmed = TrimSpace(id);
  if (trimmed.size() > 8) return std::string(trimmed.substr(0, 8)) + "...";
  return std::string(trimmed);
}

namespace {

// The logger a line goes to: the one given, or the process default, which
// `hold` keeps alive while the line is written.
const Logger& Target(const Logger* logger, std::shared_ptr<Logger>& hold) {
  if (logger != nullptr) return *logger;
  hold = Default();
  return *hold;
}

}  // namespace

void Log(const Logger* logger, Level level, std::string_view msg, const LogFields& fields, std::vector<Attr> extra) {
  std::shared_ptr<Logger> hold;
  const Logger& target = Target(logger, hold);
  if (!target.Enabled(level)) return;
  std::vector<Attr> attrs{
      {"operation", TrimSpace(fields.operation)},
      {"action", TrimSpace(fields.action)},
      {"result", TrimSpace(fields.result)},
      {"error_code", TrimSpace(fields.error_code)},
      {"request_id", TrimSpace(fields.request_id)},
      {"node_device_id", MaskID(fields.node_device_id)},
      {"client_device_id", MaskID(fields.client_device_id)},
      {"session_id", MaskID(fields.session_id)},
      {"actor_employee_id", MaskID(fields.actor_employee_id)},
  };
  attrs.reserve(attrs.size() + extra.size());
  for (Attr& attr : extra) attrs.push_back(std::move(attr));
  target.Write(level, msg, std::move(attrs));
}

void LogData(const Logger* logger, Level level, std::string_view msg, const DataLogFields& fields,
             std::vector<Attr> extra) {
  std::shared_ptr<Logger> hold;
  const Logger& target = Target(logger, hold);
  // A line below the level costs nothing more than this test.
  if (!target.Enabled(level)) return;
  std::vector<Attr> attrs{
      {"data_object", TrimSpace(fields.data_object)},
      {"data_object_id", MaskID(fields.data_object_id)},
      {"data_direction", TrimSpace(fields.data_direction)},
  };
  attrs.reserve(attrs.size() + extra.size());
  for (Attr& attr : extra) attrs.push_back(std::move(attr));
  Log(&target, level, msg, fields, std::move(attrs));
}

}  // namespace tarvos::platform::logging
