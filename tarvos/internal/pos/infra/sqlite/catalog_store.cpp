/*
 * Runs the SELECTs behind catalog items, tag links, modifier groups, modifier options and menu
 * items, and turns the rows into domain structs. Each query goes through queryer(ctx), so a
 * transaction carried in the context serves the reads too. Menu items take two passes: the joined
 * row is scanned first, and once its cursor is closed FillModifiers fetches the groups, then their
 * options, and nests them in the item. A failure at any step returns an error in place of a
 * partial result.
 */
#include "tarvos/internal/pos/infra/sqlite/catalog_store.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
namespace catalog = ::tarvos::pos::domain::catalog;
namespace menu = ::tarvos::pos::domain::menu;

// ScanCatalogItem reads these columns by position, so this order and the order of its Scan
// arguments have to change together. The text ends without a space, which is why callers append
// clauses that start with one.
constexpr std::string_view kCatalogItemColumns =
    "SELECT id,type,folder_id,name,sku,base_unit,accounting_category,qr_confirmation_enabled,"
    "single_unit_per_line,validity_mode,validity_expires_at,active,created_at,updated_at FROM catalog_items";

// The inner join drops a link whose group row does not exist. The order comes from the link's
// sort_order, so one group can stand at different places on different menu items; the name only
// settles ties.
constexpr std::string_view kModifierGroupsForMenuItem =
    "SELECT g.id,g.restaurant_id,g.name,g.required,g.min_count,g.max_count,g.active\n"
    "FROM menu_item_modifier_groups mg\n"
    "JOIN modifier_groups g ON g.id = mg.modifier_group_id\n"
    "WHERE mg.menu_item_id = ? AND g.active = 1\n"
    "ORDER BY mg.sort_order, g.name";

// An option without a linked item reads as an empty id, so the scan never meets a NULL in that
// column.
constexpr std::string_view kModifierOptionsByGroup =
    "SELECT id,restaurant_id,modifier_group_id,COALESCE(linked_catalog_item_id,''),name,price_minor,active "
    "FROM modifier_options WHERE modifier_group_id = ? AND active = 1 ORDER BY name";

// The stop-list join keeps only an entry in force, so a menu item without one
// reads NULLs there.
constexpr std::string_view kMenuItemSelect =
    "SELECT m.id,m.catalog_item_id,COALESCE(m.category_id,''),COALESCE(m.tag_id,''),COALESCE(c.type,''),"
    "m.name,m.price,m.currency,m.tax_profile_id,COALESCE(c.single_unit_per_line,0),"
    "COALESCE(m.runtime_status,'available'),m.active,m.created_at,m.updated_at,"
    "COALESCE(sl.active,0),sl.available_quantity\n"
    "FROM menu_items m\n"
    "LEFT JOIN catalog_items c ON c.id = m.catalog_item_id\n"
    "LEFT JOIN stop_lists sl ON sl.catalog_item_id = m.catalog_item_id AND sl.active = 1 AND "
    "sl.cloud_deleted_at IS NULL\n";

// On failure the record is left empty so no half-read item escapes.
template <class Source>
Status ScanCatalogItem(const Source& src, catalog::CatalogItem& out) {
  // Times are stored as text and pass through locals, since the domain fields need parsed values.
  // Only validity_expires_at may be NULL here.
  std::optional<std::string> validity_expires_at;
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.type, out.folder_id, out.name, out.sku, out.base_unit,
                          out.accounting_category, out.qr_confirmation_enabled, out.single_unit_per_line,
                          out.validity_mode, validity_expires_at, out.active, created_at, updated_at);
  if (!scanned) {
    out = catalog::CatalogItem{};
    return scanned;
  }
  out.validity_expires_at = TimePtr(validity_expires_at);
  // Text that does not parse gives kZeroTime, not an error: a created_at of 'yesterday' still
  // yields a readable item.
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// Reads one kMenuItemSelect row by position, so the arguments must follow that column list. Unlike
// ScanCatalogItem it does not reset the record on failure; both callers drop the object then.
template <class Source>
Status ScanMenuItem(const Source& src, menu::MenuItem& out) {
  std::string created_at;
  std::string updated_at;
  int64_t stop_list_active = 0;
  std::optional<double> available_quantity;
  auto scanned = src.Scan(out.id, out.catalog_item_id, out.category_id, out.tag_id, out.item_type, out.name,
                          out.price, out.currency, out.tax_profile_id, out.single_unit_per_line,
                          out.runtime_status, out.active, created_at, updated_at, stop_list_active,
                          available_quantity);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  // The flag is 1 only when the join found an entry in force; without one it is 0 and the quantity
  // is empty. The quantity stays optional because an active entry with none blocks the item, while
  // 0.5 left still lets it sell.
  out.ApplyStopListEntry(stop_list_active == 1, available_quantity);
  return {};
}

// Copies a catalog option into the menu's shape. linked_catalog_item_id is left behind, so it does
// not appear in a menu item's JSON.
menu::MenuItemModifierOption ToMenuOption(const catalog::ModifierOption& option) {
  menu::MenuItemModifierOption out;
  out.id = option.id;
  out.restaurant_id = option.restaurant_id;
  out.modifier_group_id = option.modifier_group_id;
  out.name = option.name;
  out.price_minor = option.price_minor;
  out.active = option.active;
  return out;
}

}  // namespace

Result<catalog::CatalogItem> CatalogStore::GetCatalogItem(const Context& ctx, std::string_view id) {
  auto row = queryer(ctx).QueryRow(ctx, std::string(kCatalogItemColumns) + " WHERE id = ?", {id});
  catalog::CatalogItem out;
  // An id without a row also surfaces here, as a scan error, and reaches the caller as
  // domain::ErrNotFound. A row that exists but cannot be read stays a different error.
  if (auto scanned = ScanCatalogItem(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<std::vector<catalog::CatalogItem>> CatalogStore::ListCatalogItems(const Context& ctx) {
  auto rows = queryer(ctx).Query(ctx, std::string(kCatalogItemColumns) + " ORDER BY created_at", {});
  if (!rows) return Fail(rows.error());
  // The cursor closes itself on every way out of this scope.
  std::vector<catalog::CatalogItem> out;
  while (rows->Next()) {
    catalog::CatalogItem item;
    if (auto scanned = ScanCatalogItem(*rows, item); !scanned) return Fail(scanned.error());
    out.push_back(std::move(item));
  }
  // Next() also stops on a read failure, so this check is what tells a complete list from one cut
  // short.
  if (auto done = rows->Err(); !done) return Fail(done.error());
  return out;
}

Result<std::vector<std::string>> CatalogStore::ListCatalogItemTagIDs(const Context& ctx,
                                                                     std::string_view catalog_item_id) {
  // catalog_items is not consulted, so an unknown id gives an empty list, just like an item
  // without links.
  auto rows = queryer(ctx).Query(
      ctx, "SELECT tag_id FROM catalog_item_tags WHERE catalog_item_id = ? AND cloud_deleted_at IS NULL",
      {catalog_item_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  std::vector<std::string> out;
  while (rows->Next()) {
    std::string tag_id;
    if (auto scanned = rows->Scan(tag_id); !scanned) return Fail(scanned.error());
    out.push_back(std::move(tag_id));
  }
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

Result<std::vector<catalog::ModifierGroup>> CatalogStore::ListModifierGroupsForMenuItem(
    const Context& ctx, std::string_view menu_item_id) {
  auto rows = queryer(ctx).Query(ctx, kModifierGroupsForMenuItem, {menu_item_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  std::vector<catalog::ModifierGroup> out;
  while (rows->Next()) {
    catalog::ModifierGroup g;
    if (auto scanned = rows->Scan(g.id, g.restaurant_id, g.name, g.required, g.min_count, g.max_count, g.active);
        !scanned) {
      return Fail(scanned.error());
    }
    out.push_back(std::move(g));
  }
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

Result<std::map<std::string, std::vector<catalog::ModifierOption>>> CatalogStore::ListModifierOptionsByGroupIDs(
    const Context& ctx, const std::vector<std::string>& group_ids) {
  std::map<std::string, std::vector<catalog::ModifierOption>> out;
  for (const auto& group_id : group_ids) {
    // Each cursor ends with this iteration, before the next group's query
    // needs the connection.
    auto rows = queryer(ctx).Query(ctx, kModifierOptionsByGroup, {group_id});
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      catalog::ModifierOption o;
      if (auto scanned = rows->Scan(o.id, o.restaurant_id, o.modifier_group_id, o.linked_catalog_item_id, o.name,
                                    o.price_minor, o.active);
          !scanned) {
        return Fail(scanned.error());
      }
      // The key is created with the first option, so a group with no active options is absent from
      // the map. Pass distinct ids: g1 given twice would get each of its options twice.
      out[group_id].push_back(std::move(o));
    }
    if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  }
  return out;
}

Result<menu::MenuItem> CatalogStore::GetMenuItem(const Context& ctx, std::string_view id) {
  menu::MenuItem out;
  {
    // The block ends the row's lifetime before FillModifiers runs its own queries.
    auto row = queryer(ctx).QueryRow(ctx, std::string(kMenuItemSelect) + "WHERE m.id = ?", {id});
    if (auto scanned = ScanMenuItem(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  }
  if (auto filled = FillModifiers(ctx, out); !filled) return Fail(filled.error());
  return out;
}

Result<std::vector<menu::MenuItem>> CatalogStore::ListMenuItems(const Context& ctx) {
  std::vector<menu::MenuItem> out;
  {
    auto rows = queryer(ctx).Query(ctx, std::string(kMenuItemSelect) + "ORDER BY m.created_at", {});
    if (!rows) return Fail(rows.error());
    while (rows->Next()) {
      menu::MenuItem item;
      if (auto scanned = ScanMenuItem(*rows, item); !scanned) return Fail(scanned.error());
      out.push_back(std::move(item));
    }
    if (auto done = rows->Err(); !done) return Fail(done.error());
  }
  // The menu cursor is closed here: outside a transaction the modifier reads
  // below need the single connection it held.
  for (auto& item : out) {
    // Costs one statement per listed row plus one per active group found: three rows with two
    // groups each make 1 + 3 + 6 = 10 statements. A menu item listed twice is filled twice.
    if (auto filled = FillModifiers(ctx, item); !filled) return Fail(filled.error());
  }
  return out;
}

// Appends to item.modifier_groups without clearing it, so call it once, on a freshly scanned item
// whose id is set.
Status CatalogStore::FillModifiers(const Context& ctx, menu::MenuItem& item) {
  auto groups = ListModifierGroupsForMenuItem(ctx, item.id);
  if (!groups) return Fail(groups.error());
  if (groups->empty()) return {};
  std::vector<std::string> group_ids;
  group_ids.reserve(groups->size());
  for (const auto& g : *groups) group_ids.push_back(g.id);
  auto options = ListModifierOptionsByGroupIDs(ctx, group_ids);
  if (!options) return Fail(options.error());
  // Walks the group list and not the map, because the map is sorted by id and would lose the link
  // order.
  for (const auto& g : *groups) {
    menu::MenuItemModifierGroup group;
    group.id = g.id;
    group.restaurant_id = g.restaurant_id;
    group.name = g.name;
    group.required = g.required;
    group.min_count = g.min_count;
    group.max_count = g.max_count;
    group.active = g.active;
    // A group missing from the map has no active options; it is still added, with an empty list.
    if (auto found = options->find(g.id); found != options->end()) {
      for (const auto& o : found->second) group.options.push_back(ToMenuOption(o));
    }
    item.modifier_groups.push_back(std::move(group));
  }
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
