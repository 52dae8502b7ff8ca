// Sales points, the cash desks at which cash sessions are opened and checks closed.
// Master data from the cloud; the node only reads them. Plain values;
// thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::floor {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct SalesPoint {
  std::string id;
  std::string restaurant_id;
  // Sales points are listed in name order.
  std::string name;
  // Short label; the cash-session close summary shows it.
  std::string analytics_tag;
  // Holds the direct sales made at this sales point.
  std::string default_table_id;
  // The edge node the sales point is assigned to; empty: none.
  std::string edge_node_device_id;
  bool is_active = false;
  // Of the master-data package that last wrote it.
  int64_t cloud_version = 0;
  // When that package was applied.
  std::optional<TimePoint> synced_at;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<SalesPoint> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::floor
