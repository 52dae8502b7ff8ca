// The kitchen service's answers that are not stored records: the result of a
// stock command and the recipe view. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/inventory/recipe.h"
#include "tarvos/internal/pos/domain/kitchen/proposal.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace wire = ::tarvos::pos::domain::wire;

// The answer of a stock document or a stop-list update.
struct StockCommandResult {
  std::string id;
  std::string warehouse_id;
  std::string event_type;
  // True when the answer repeats an earlier command's.
  bool replayed = false;

  wire::Json ToJSON() const;
};

// One ingredient of a recipe as a screen shows it.
struct RecipeIngredientView {
  std::string line_id;
  std::string catalog_item_id;
  std::string catalog_item_name;
  std::string quantity;      // whole units in plain decimal
  std::string unit_code;
  std::string loss_percent;  // whole percent in plain decimal
  int64_t cloud_version = 0;
  std::string cloud_updated_at;

  wire::Json ToJSON() const;
};

struct RecipeView {
  ::tarvos::pos::domain::catalog::CatalogItem catalog_item;
  ::tarvos::pos::domain::inventory::RecipeVersion recipe_version;
  std::vector<RecipeIngredientView> ingredients;
  // The kitchen's recipe proposals for this item and version, newest first.
  std::vector<::tarvos::pos::domain::kitchen::Proposal> proposals;

  wire::Json ToJSON() const;
};

}  // namespace tarvos::pos::app::kitchen
