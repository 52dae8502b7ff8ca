// Inventory store: recipe versions and lines and warehouse references (master
// data, read here), and the stop list, which the kitchen also writes through
// its local upsert. Stateless beyond the handle; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/kitchen.h"

namespace tarvos::pos::infra::sqlite {

class InventoryStore : public ports::InventoryRepository, protected StoreBase {
 public:
  explicit InventoryStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // Versions deleted in the cloud are never read.
  ::platform::Result<domain::inventory::RecipeVersion> GetRecipeVersion(const Context& ctx,
                                                                        std::string_view id) override;
  ::platform::Result<domain::inventory::RecipeVersion> GetActiveRecipeVersionByCatalogItem(
      const Context& ctx, std::string_view catalog_item_id) override;
  // Oldest first.
  ::platform::Result<std::vector<domain::inventory::RecipeLine>> ListRecipeLines(
      const Context& ctx, std::string_view recipe_version_id) override;

  ::platform::Result<domain::inventory::StopListEntry> GetBlockingStopListEntry(
      const Context& ctx, std::string_view restaurant_id, std::string_view catalog_item_id) override;
  ::platform::Result<std::vector<domain::inventory::StopListEntry>> ListStopListEntries(
      const Context& ctx, std::string_view restaurant_id) override;
  // The written row becomes edge-owned, except that an inactive entry over an
  // active cloud stop leaves the row as it is.
  ::platform::Status UpsertLocalStopListEntry(const Context& ctx,
                                              const domain::inventory::StopListEntry& entry) override;

  ::platform::Result<domain::inventory::WarehouseReference> GetWarehouseReference(
      const Context& ctx, std::string_view restaurant_id, std::string_view warehouse_id) override;
  // The smallest id when the cloud delivered several defaults.
  ::platform::Result<domain::inventory::WarehouseReference> GetDefaultWarehouseReference(
      const Context& ctx, std::string_view restaurant_id) override;
};

}  // namespace tarvos::pos::infra::sqlite
