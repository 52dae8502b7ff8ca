// Warehouse references: the stock locations the node knows of, as master data
// from the cloud. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::inventory {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

struct WarehouseReference {
  std::string id;
  std::string restaurant_id;
  std::string name;
  // As the cloud names it.
  std::string kind;
  // The restaurant's default, used when a stock document names none.
  bool is_default = false;
  bool active = false;
  std::optional<int64_t> cloud_version;
  std::optional<std::string> cloud_updated_at;
  std::optional<std::string> cloud_deleted_at;
  std::string last_synced_at;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<WarehouseReference> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::inventory
