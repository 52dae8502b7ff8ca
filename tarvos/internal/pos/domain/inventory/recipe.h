// Recipes: the versions of a dish's or semi-finished item's recipe and their
// ingredient lines. Master data from the cloud; the kitchen reads them.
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

// RecipeVersionStatus.
inline constexpr std::string_view kRecipeVersionStatusDraft = "draft";
inline constexpr std::string_view kRecipeVersionStatusActive = "active";
inline constexpr std::string_view kRecipeVersionStatusArchived = "archived";

bool IsValidRecipeVersionStatus(std::string_view status);

struct RecipeVersion {
  std::string id;
  // The catalog item the recipe produces.
  std::string dish_catalog_item_id;
  // Above 0; the highest active version is the item's recipe.
  int version = 0;
  std::string name;
  std::string status;
  // Above 0, in yield_unit.
  int64_t yield_quantity = 0;
  std::string yield_unit;
  bool active = false;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;
  int64_t cloud_version = 0;
  std::optional<std::string> cloud_updated_at;
  // Set when the cloud deleted the version; such versions are never read.
  std::optional<std::string> cloud_deleted_at;
  // Time of the last apply.
  std::string last_synced_at;

  wire::Json ToJSON() const;
  static ::platform::Result<RecipeVersion> FromJSON(const wire::Json& j);
};

// One ingredient of a recipe version.
struct RecipeLine {
  std::string id;
  std::string recipe_version_id;
  // The component.
  std::string catalog_item_id;
  // Above 0, in unit.
  int64_t quantity = 0;
  std::string unit;
  // Whole percent, 0 to 100.
  int loss_percent = 0;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;
  int64_t cloud_version = 0;
  std::optional<std::string> cloud_updated_at;
  std::optional<std::string> cloud_deleted_at;
  std::string last_synced_at;

  wire::Json ToJSON() const;
  static ::platform::Result<RecipeLine> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::inventory
