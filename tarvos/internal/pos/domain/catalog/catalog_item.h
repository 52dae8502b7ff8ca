// Catalog items: what the restaurant sells and stocks. They arrive from the
// cloud as master data and are only read on the node. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::catalog {

using TimePoint = ::platform::clock::TimePoint;

// CatalogItemType.
inline constexpr std::string_view kCatalogItemTypeDish = "dish";
inline constexpr std::string_view kCatalogItemTypeGood = "good";
inline constexpr std::string_view kCatalogItemTypeService = "service";
inline constexpr std::string_view kCatalogItemTypeSemiFinished = "semi_finished";

// Exact comparison; master data refuses any other type.
bool IsValidCatalogItemType(std::string_view type);

struct CatalogItem {
  std::string id;
  std::string type;
  std::optional<std::string> folder_id;
  std::string name;
  std::string sku;
  std::string base_unit;
  std::string accounting_category;
  // Each unit sold issues a QR entrance ticket when its check closes.
  bool qr_confirmation_enabled = false;
  // An order line of this item holds at most one unit (always set with QR).
  bool single_unit_per_line = false;
  // The ticket validity mode of the item's QR tickets; empty without QR.
  std::string validity_mode;
  // Needed when the validity mode is "absolute_date".
  std::optional<TimePoint> validity_expires_at;
  bool active = false;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;

  wire::Json ToJSON() const;
  static ::platform::Result<CatalogItem> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::catalog
