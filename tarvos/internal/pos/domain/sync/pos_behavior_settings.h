// POSBehaviorSettings: how one restaurant's POS treats tables with open
// orders. The store answers a restaurant without stored settings with the
// defaults below. Plain value.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

inline constexpr int kDefaultMaxOpenOrders = 3;
inline constexpr bool kDefaultAllowMultipleOrdersPerTable = false;

struct POSBehaviorSettings {
  std::string restaurant_id;
  // Open or locked orders one table may hold at once; the order service
  // accepts only 1 to 5.
  int max_open_orders = 0;
  // Whether a table that already holds an open or locked order may get another.
  bool allow_multiple_orders_per_table = false;

  wire::Json ToJSON() const;
  static ::platform::Result<POSBehaviorSettings> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
