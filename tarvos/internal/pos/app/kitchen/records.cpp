/*
 * Turns the kitchen service's answers into JSON objects with fixed keys, without checking or
 * changing the values. A recipe view nests its item, version, ingredients and proposals under one
 * object.
 */
#include "tarvos/internal/pos/app/kitchen/records.h"

namespace tarvos::pos::app::kitchen {

wire::Json StockCommandResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "warehouse_id", warehouse_id);
  wire::Put(j, "event_type", event_type);
  wire::Put(j, "replayed", replayed);
  return j;
}

wire::Json RecipeIngredientView::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "line_id", line_id);
  wire::Put(j, "catalog_item_id", catalog_item_id);
  wire::Put(j, "catalog_item_name", catalog_item_name);
  wire::Put(j, "quantity", quantity);
  wire::Put(j, "unit_code", unit_code);
  wire::Put(j, "loss_percent", loss_percent);
  // The two cloud fields go through the omitting variant because their defaults, 0 and an empty
  // string, mean that no cloud data is known.
  wire::PutOmitEmpty(j, "cloud_version", cloud_version);
  wire::PutOmitEmpty(j, "cloud_updated_at", cloud_updated_at);
  return j;
}

wire::Json RecipeView::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "catalog_item", catalog_item);
  wire::Put(j, "recipe_version", recipe_version);
  wire::Put(j, "ingredients", ingredients);
  wire::Put(j, "proposals", proposals);
  return j;
}

}  // namespace tarvos::pos::app::kitchen
