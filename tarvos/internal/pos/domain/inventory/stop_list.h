// Stop-list entries: the availability of one catalog item in one restaurant,
// set by the cloud or on the node. Sales consults them before selling.
// Plain values; thread-safe as values.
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

// Source of an entry made on the node: a manager must review it in the cloud.
inline constexpr std::string_view kStopListSourceEdgeOverlay = "edge_overlay_requires_manager_review";
// Source of a cloud entry that named none.
inline constexpr std::string_view kStopListSourceCloud = "cloud";

// One entry per restaurant and catalog item.
struct StopListEntry {
  std::string id;
  std::string restaurant_id;
  std::string catalog_item_id;
  // What may still be sold; absent, 0 or less means none. Never written negative.
  std::optional<double> available_quantity;
  std::string source;
  std::optional<std::string> reason;
  // The stop is in force.
  bool active = false;
  // Present exactly when the cloud owns the entry.
  std::optional<int64_t> cloud_version;
  std::optional<std::string> cloud_updated_at;
  // A cloud-deleted entry is ignored.
  std::optional<std::string> cloud_deleted_at;
  // Empty for entries made on the node.
  std::string last_synced_at;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<StopListEntry> FromJSON(const wire::Json& j);

  // Active, not deleted by the cloud, and nothing left to sell: the item
  // cannot be sold. A positive quantity, even a fraction, keeps it on sale.
  bool BlocksSale() const;
};

}  // namespace tarvos::pos::domain::inventory
