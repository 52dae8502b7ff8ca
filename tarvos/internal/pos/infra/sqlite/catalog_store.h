// Catalog and menu store: read-only access to catalog items, their tag links,
// modifier groups and options, and menu items completed with their catalog
// type, stop-list state and modifiers. Master data writes these rows.
// Stateless beyond the handle; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/catalog.h"

namespace tarvos::pos::infra::sqlite {

class CatalogStore : public ports::CatalogRepository, public ports::MenuRepository, protected StoreBase {
 public:
  explicit CatalogStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<domain::catalog::CatalogItem> GetCatalogItem(const Context& ctx, std::string_view id) override;
  // Oldest first, unfiltered.
  ::platform::Result<std::vector<domain::catalog::CatalogItem>> ListCatalogItems(const Context& ctx) override;
  // Links deleted in the cloud are skipped; no order.
  ::platform::Result<std::vector<std::string>> ListCatalogItemTagIDs(const Context& ctx,
                                                                     std::string_view catalog_item_id) override;
  ::platform::Result<std::vector<domain::catalog::ModifierGroup>> ListModifierGroupsForMenuItem(
      const Context& ctx, std::string_view menu_item_id) override;
  // One statement per id, in the order given; options in name order.
  ::platform::Result<std::map<std::string, std::vector<domain::catalog::ModifierOption>>>
  ListModifierOptionsByGroupIDs(const Context& ctx, const std::vector<std::string>& group_ids) override;

  ::platform::Result<domain::menu::MenuItem> GetMenuItem(const Context& ctx, std::string_view id) override;
  // Oldest first; an item stopped in several restaurants appears once per
  // active entry.
  ::platform::Result<std::vector<domain::menu::MenuItem>> ListMenuItems(const Context& ctx) override;

 private:
  // Reads the item's groups and their options into item.modifier_groups.
  ::platform::Status FillModifiers(const Context& ctx, domain::menu::MenuItem& item);
};

}  // namespace tarvos::pos::infra::sqlite
