// The data log fields of the print services' audit lines, built in one place.
#pragma once

#include <string>
#include <string_view>

#include "tarvos/internal/platform/logging/telemetry.h"

namespace tarvos::pos::app::print {

// The operation of every operator action on printers, jobs and bindings.
inline constexpr std::string_view kEdgePrintOperation = "edge.print";

inline ::tarvos::platform::logging::DataLogFields DataFields(std::string_view operation, std::string_view action,
                                                              std::string_view result, std::string_view object,
                                                              std::string_view object_id, std::string_view direction,
                                                              std::string_view error_code = {}) {
  ::tarvos::platform::logging::DataLogFields f;
  f.operation = std::string(operation);
  f.action = std::string(action);
  f.result = std::string(result);
  f.error_code = std::string(error_code);
  f.data_object = std::string(object);
  f.data_object_id = std::string(object_id);
  f.data_direction = std::string(direction);
  return f;
}

}  // namespace tarvos::pos::app::print
