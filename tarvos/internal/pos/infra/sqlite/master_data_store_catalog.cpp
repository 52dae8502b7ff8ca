// Master-data upserts of the catalog (items, folders and their parameters,
// tags, modifiers and their bindings) and of the menu.
#include <optional>
#include <string>

#include "platform/text/text.h"
#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"

namespace tarvos::pos::infra::sqlite {

using ::platform::Status;
using ::platform::sqlite::Arg;
namespace catalog = ::tarvos::pos::domain::catalog;
namespace menu = ::tarvos::pos::domain::menu;

namespace {

// Only the two statuses that take an item off sale are kept; anything else,
// the empty text included, sells.
std::string_view StoredRuntimeStatus(std::string_view status) {
  // The comparison is exact: "hidden" stays, while "Hidden" or "hidden " becomes "available". A
  // kept status is returned as a view of the caller's text, so the result must not be used after
  // that text is gone.
  if (status == "unavailable" || status == "hidden") return status;
  return "available";
}

}  // namespace

// The record gives 14 values and WriteWithSync adds the 4 sync values at the end, for 18
// placeholders. A new column therefore has to go before cloud_version in the list, with its value
// in the same place in the braces and, if it should follow later syncs, a line in the update part.
Status MasterDataStore::UpsertMasterCatalogItem(const Context& ctx, const catalog::CatalogItem& item,
                                                const Meta& meta) {
  // The expiry goes through OptionalTime because an item may have none, while the two record times
  // are required. On a repeat created_at is left alone, and an expiry without a value replaces one
  // stored earlier.
  return WriteWithSync(
      ctx,
      "INSERT INTO catalog_items (id, type, folder_id, name, sku, base_unit, accounting_category, "
      "qr_confirmation_enabled, single_unit_per_line, validity_mode, validity_expires_at, active, created_at, "
      "updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET type = excluded.type, folder_id = excluded.folder_id, name = excluded.name, "
      "sku = excluded.sku, base_unit = excluded.base_unit, accounting_category = excluded.accounting_category, "
      "qr_confirmation_enabled = excluded.qr_confirmation_enabled, "
      "single_unit_per_line = excluded.single_unit_per_line, validity_mode = excluded.validity_mode, "
      "validity_expires_at = excluded.validity_expires_at, active = excluded.active, "
      "updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {item.id, item.type, item.folder_id, item.name, item.sku, item.base_unit, item.accounting_category,
       item.qr_confirmation_enabled, item.single_unit_per_line, item.validity_mode,
       OptionalTime(item.validity_expires_at), item.active, DBTime(item.created_at), DBTime(item.updated_at)},
      meta);
}

// The folder row has no created or updated time of its own; the times it keeps are those of the
// sync meta. The record gives 5 values, which makes 9 with the meta.
Status MasterDataStore::UpsertMasterCatalogFolder(const Context& ctx, const catalog::CatalogFolder& folder,
                                                  const Meta& meta) {
  // parent_id is part of the update, so a folder can be moved within the tree by sending it again
  // under the same id. Its subfolders refer to that id and need no write.
  return WriteWithSync(
      ctx,
      "INSERT INTO catalog_folders (id, parent_id, name, sort_order, active, cloud_version, cloud_updated_at, "
      "cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET parent_id = excluded.parent_id, name = excluded.name, "
      "sort_order = excluded.sort_order, active = excluded.active, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {folder.id, folder.parent_id, folder.name, folder.sort_order, folder.active}, meta);
}

// The row is found by its own id, not by folder and key. A record that returns with the same id
// and another parameter_key renames the parameter in place instead of adding a second one.
Status MasterDataStore::UpsertMasterFolderParameter(const Context& ctx, const catalog::FolderParameter& parameter,
                                                    const Meta& meta) {
  // value_type and value_json are replaced in the same statement, so a stored value is not left
  // beside the type of another record. There is no active column here; a removal in the cloud
  // shows in cloud_deleted_at.
  return WriteWithSync(
      ctx,
      "INSERT INTO catalog_folder_parameters (id, restaurant_id, folder_id, parameter_key, value_type, value_json, "
      "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, folder_id = excluded.folder_id, "
      "parameter_key = excluded.parameter_key, value_type = excluded.value_type, "
      "value_json = excluded.value_json, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {parameter.id, parameter.restaurant_id, parameter.folder_id, parameter.parameter_key, parameter.value_type,
       parameter.value_json},
      meta);
}

// Name and code may both change under the same id. The links written by UpsertMasterCatalogItemTag
// hold the tag's id, so renaming a tag leaves them valid.
Status MasterDataStore::UpsertMasterCatalogTag(const Context& ctx, const catalog::CatalogTag& tag,
                                               const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO catalog_tags (id, name, code, active, cloud_version, cloud_updated_at, cloud_deleted_at, "
      "last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, code = excluded.code, active = excluded.active, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {tag.id, tag.name, tag.code, tag.active}, meta);
}

// The link has no id: the item and the tag together are the key. Sending the same pair twice
// leaves one row, and the same item with another tag adds a second row without touching the first.
Status MasterDataStore::UpsertMasterCatalogItemTag(const Context& ctx, const catalog::CatalogItemTag& link,
                                                   const Meta& meta) {
  // Both columns of the record belong to the conflict target, which leaves nothing but the sync
  // columns to update. A link withdrawn by the cloud stays in the table with its cloud_deleted_at
  // set.
  return WriteWithSync(
      ctx,
      "INSERT INTO catalog_item_tags (catalog_item_id, tag_id, cloud_version, cloud_updated_at, cloud_deleted_at, "
      "last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (catalog_item_id, tag_id) DO UPDATE SET cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {link.catalog_item_id, link.tag_id}, meta);
}

// The required flag and the two counts are stored as they come. No check here compares min_count
// with max_count or either with the flag, so readers get exactly the combination the cloud sent.
Status MasterDataStore::UpsertMasterModifierGroup(const Context& ctx, const catalog::ModifierGroup& group,
                                                  const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO modifier_groups (id, restaurant_id, name, required, min_count, max_count, active, "
      "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, name = excluded.name, "
      "required = excluded.required, min_count = excluded.min_count, max_count = excluded.max_count, "
      "active = excluded.active, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {group.id, group.restaurant_id, group.name, group.required, group.min_count, group.max_count, group.active},
      meta);
}

// The option belongs to its group by modifier_group_id, and this is part of the update, so an
// option can change groups without a new id.
Status MasterDataStore::UpsertMasterModifierOption(const Context& ctx, const catalog::ModifierOption& option,
                                                   const Meta& meta) {
  // A link of blanks only is no link.
  const auto linked = NullIfEmpty(::platform::text::TrimSpace(option.linked_catalog_item_id));
  // The value bound is the trimmed one: " item-7 " is stored as item-7, and two blanks become an
  // empty text and then NULL. Trimming has to come before NullIfEmpty, which lets blanks through.
  // On a repeat the NULL also clears a link stored earlier.
  return WriteWithSync(
      ctx,
      "INSERT INTO modifier_options (id, restaurant_id, modifier_group_id, linked_catalog_item_id, name, "
      "price_minor, active, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, "
      "modifier_group_id = excluded.modifier_group_id, linked_catalog_item_id = excluded.linked_catalog_item_id, "
      "name = excluded.name, price_minor = excluded.price_minor, active = excluded.active, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {option.id, option.restaurant_id, option.modifier_group_id, linked, option.name, option.price_minor,
       option.active},
      meta);
}

// The target is given by a type and an id together, since the id alone does not say what kind of
// record it belongs to. Both are in the update part and must stay there as a pair; updating only
// one could leave the binding pointing at a record of the wrong kind.
Status MasterDataStore::UpsertMasterModifierGroupBinding(const Context& ctx,
                                                         const catalog::ModifierGroupBinding& binding,
                                                         const Meta& meta) {
  // Only the binding's own id is the conflict target. Two records with different ids for the same
  // group and target are not merged by this statement.
  return WriteWithSync(
      ctx,
      "INSERT INTO modifier_group_bindings (id, restaurant_id, modifier_group_id, target_type, target_id, "
      "sort_order, active, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, "
      "modifier_group_id = excluded.modifier_group_id, target_type = excluded.target_type, "
      "target_id = excluded.target_id, sort_order = excluded.sort_order, active = excluded.active, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {binding.id, binding.restaurant_id, binding.modifier_group_id, binding.target_type, binding.target_id,
       binding.sort_order, binding.active},
      meta);
}

// The menu item and the group form the key, so unlike the bindings above a repeated pair always
// meets its old row. Apart from the sync columns only sort_order can change: sending a pair first
// with 1 and then with 3 leaves one row with 3.
Status MasterDataStore::UpsertMasterMenuItemModifierGroup(const Context& ctx,
                                                          const catalog::MenuItemModifierGroup& link,
                                                          const Meta& meta) {
  return WriteWithSync(
      ctx,
      "INSERT INTO menu_item_modifier_groups (menu_item_id, modifier_group_id, sort_order, cloud_version, "
      "cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (menu_item_id, modifier_group_id) DO UPDATE SET sort_order = excluded.sort_order, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {link.menu_item_id, link.modifier_group_id, link.sort_order}, meta);
}

// The category and the tag are optional and become NULL when empty; the catalog item and the tax
// profile are bound as they are. The 12 values of the record and the 4 of the meta fill 16
// placeholders.
Status MasterDataStore::UpsertMasterMenuItem(const Context& ctx, const menu::MenuItem& item, const Meta& meta) {
  // The status goes through StoredRuntimeStatus and is part of the update, so each sync replaces
  // the stored one: a row that is "hidden" turns "available" when the next record has an empty
  // status. The active flag is a column of its own and is not derived from the status.
  return WriteWithSync(
      ctx,
      "INSERT INTO menu_items (id, catalog_item_id, category_id, tag_id, name, price, currency, tax_profile_id, "
      "runtime_status, active, created_at, updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, "
      "last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET catalog_item_id = excluded.catalog_item_id, "
      "category_id = excluded.category_id, tag_id = excluded.tag_id, name = excluded.name, "
      "price = excluded.price, currency = excluded.currency, tax_profile_id = excluded.tax_profile_id, "
      "runtime_status = excluded.runtime_status, active = excluded.active, updated_at = excluded.updated_at, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {item.id, item.catalog_item_id, NullIfEmpty(item.category_id), NullIfEmpty(item.tag_id), item.name, item.price,
       item.currency, item.tax_profile_id, StoredRuntimeStatus(item.runtime_status), item.active,
       DBTime(item.created_at), DBTime(item.updated_at)},
      meta);
}

}  // namespace tarvos::pos::infra::sqlite
