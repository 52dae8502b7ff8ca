// Print routes: which printers receive the documents of which scope. Plain
// values.
#pragma once

#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::receipt {

using TimePoint = ::platform::clock::TimePoint;

struct PrintRoute {
  std::string id;
  std::string restaurant_id;
  std::string scope_type;
  // The sales point or section; absent for "restaurant".
  std::optional<std::string> scope_id;
  std::string printer_id;
  // The job succeeds only when this route's target succeeded.
  bool is_required = false;
  int sort_order = 0;
  std::string origin;
  bool is_active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<PrintRoute> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::receipt
