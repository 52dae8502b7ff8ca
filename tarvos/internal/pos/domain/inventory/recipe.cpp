/*
 * Converts recipe versions and their ingredient lines to JSON and back, and checks status texts.
 * The two types are converted separately and are tied only by the line's recipe_version_id, so
 * neither output contains the other. Both end with the same four cloud sync fields, which are left
 * out while empty or unset.
 */
#include "tarvos/internal/pos/domain/inventory/recipe.h"

namespace tarvos::pos::domain::inventory {

// An exact comparison, so an empty or differently cased status is refused. FromJSON does not call
// it, and a caller has to check the status separately.
bool IsValidRecipeVersionStatus(std::string_view status) {
  return status == kRecipeVersionStatusDraft || status == kRecipeVersionStatusActive ||
         status == kRecipeVersionStatusArchived;
}

wire::Json RecipeVersion::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "dish_catalog_item_id", dish_catalog_item_id);
  wire::Put(j, "version", version);
  wire::Put(j, "name", name);
  wire::Put(j, "status", status);
  // Quantities are whole numbers counted in the unit written beside them, so the two keys have to
  // be read together.
  wire::Put(j, "yield_quantity", yield_quantity);
  wire::Put(j, "yield_unit", yield_unit);
  wire::Put(j, "active", active);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  // A cloud_version of 0 leaves no key, whereas version above is written even at 0.
  wire::PutOmitEmpty(j, "cloud_version", cloud_version);
  // The cloud times are optional texts, not TimePoints, so they are carried as received, without
  // being parsed as times.
  wire::PutOptional(j, "cloud_updated_at", cloud_updated_at);
  wire::PutOptional(j, "cloud_deleted_at", cloud_deleted_at);
  wire::PutOmitEmpty(j, "last_synced_at", last_synced_at);
  return j;
}

::platform::Result<RecipeVersion> RecipeVersion::FromJSON(const wire::Json& j) {
  RecipeVersion v;
  wire::Reader r(j, "RecipeVersion");
  r.Field("id", v.id)
      .Field("dish_catalog_item_id", v.dish_catalog_item_id)
      .Field("version", v.version)
      .Field("name", v.name)
      .Field("status", v.status)
      .Field("yield_quantity", v.yield_quantity)
      .Field("yield_unit", v.yield_unit)
      .Field("active", v.active)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("cloud_version", v.cloud_version)
      .Field("cloud_updated_at", v.cloud_updated_at)
      .Field("cloud_deleted_at", v.cloud_deleted_at)
      .Field("last_synced_at", v.last_synced_at);
  // The "above 0" rules for version and yield_quantity are not applied here; success means only
  // that the object could be read.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

// Follows the same pattern as RecipeVersion::ToJSON; a change to the shared sync keys has to be
// made in both types and in both directions.
wire::Json RecipeLine::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "recipe_version_id", recipe_version_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit", unit);
  // Written even when 0, so a line without loss states it explicitly.
  wire::Put(j, "loss_percent", loss_percent);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  wire::PutOmitEmpty(j, "cloud_version", cloud_version);
  wire::PutOptional(j, "cloud_updated_at", cloud_updated_at);
  wire::PutOptional(j, "cloud_deleted_at", cloud_deleted_at);
  wire::PutOmitEmpty(j, "last_synced_at", last_synced_at);
  return j;
}

::platform::Result<RecipeLine> RecipeLine::FromJSON(const wire::Json& j) {
  RecipeLine v;
  wire::Reader r(j, "RecipeLine");
  r.Field("id", v.id)
      .Field("recipe_version_id", v.recipe_version_id)
      .Field("catalog_item_id", v.catalog_item_id)
      .Field("quantity", v.quantity)
      .Field("unit", v.unit)
      .Field("loss_percent", v.loss_percent)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("cloud_version", v.cloud_version)
      .Field("cloud_updated_at", v.cloud_updated_at)
      .Field("cloud_deleted_at", v.cloud_deleted_at)
      .Field("last_synced_at", v.last_synced_at);
  // On a refused object the error is passed on and the partly read line is discarded.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::inventory
