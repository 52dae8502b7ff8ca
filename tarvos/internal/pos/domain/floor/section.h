// Restaurant sections: guest halls, kitchen workshops and checker entrances,
// each tied to catalog items by an access tag where its mode needs one.
// Master data from the cloud; the node only reads them. Plain values;
// thread-safe as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::floor {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// RestaurantSectionMode.
// A guest area: prechecks are routed to printers by the section of the table.
// It has no access tag.
inline constexpr std::string_view kSectionModeHallSection = "hall_section";
// A kitchen station: a kitchen ticket goes to the first active workshop whose
// access tag the item carries. It has no hall.
inline constexpr std::string_view kSectionModeKitchenWorkshop = "kitchen_workshop";
// A checker entrance for QR tickets. It has no hall and no warehouse.
inline constexpr std::string_view kSectionModeEntrance = "entrance";

// One of the three modes, compared exactly (master data refuses any other).
bool IsValidRestaurantSectionMode(std::string_view mode);

struct RestaurantSection {
  std::string id;
  std::string restaurant_id;
  // For a kitchen workshop also the station routing key of its tickets.
  std::string name;
  std::string mode;
  // Hall of a guest section.
  std::string hall_id;
  std::string warehouse_id;
  // Catalog tag that ties catalog items to the section.
  std::string access_tag_id;
  // The default guest section (at most one "hall_section" per restaurant).
  bool is_default = false;
  bool is_active = false;
  int64_t cloud_version = 0;
  std::optional<TimePoint> synced_at;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<RestaurantSection> FromJSON(const wire::Json& j);

  // Whether a catalog item with these tags belongs to the section: its access
  // tag is among them. A section without access tag takes no item, so an
  // entrance without one admits no ticket.
  bool AccessTagIn(const std::vector<std::string>& item_tag_ids) const;
};

}  // namespace tarvos::pos::domain::floor
