// Master-data upserts of recipes, stop-list entries and warehouse references.
#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"

namespace tarvos::pos::infra::sqlite {

using ::platform::Status;
namespace inventory = ::tarvos::pos::domain::inventory;

// Writes recipe versions, recipe lines, stop-list entries and warehouse references that come from
// the cloud into the local SQLite tables. Each method is a single INSERT that turns into an UPDATE
// when its conflict key already exists, so a repeated package rewrites rows instead of failing.
// The two recipe methods leave the four sync columns to WriteWithSync, which takes them from meta.
// The stop-list and warehouse methods bind them by hand through Write, because those records may
// carry a cloud version of their own. No statement compares versions, so the last write wins and
// the caller decides the order.
Status MasterDataStore::UpsertMasterRecipeVersion(const Context& ctx, const inventory::RecipeVersion& version,
                                                  const Meta& meta) {
  // The list holds ten values for fourteen placeholders; the last four (cloud version, cloud
  // updated-at, cloud deleted-at, last synced-at) are filled from meta. Those four columns must
  // therefore stay last and in this order. created_at is left out of the UPDATE part, so a
  // rewritten row keeps its first creation time.
  return WriteWithSync(
      ctx,
      "INSERT INTO recipe_versions (id, dish_catalog_item_id, version, name, status, yield_quantity, yield_unit, "
      "active, created_at, updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET dish_catalog_item_id = excluded.dish_catalog_item_id, "
      "version = excluded.version, name = excluded.name, status = excluded.status, "
      "yield_quantity = excluded.yield_quantity, yield_unit = excluded.yield_unit, active = excluded.active, "
      "updated_at = excluded.updated_at, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at",
      {version.id, version.dish_catalog_item_id, version.version, version.name, version.status,
       version.yield_quantity, version.yield_unit, version.active, DBTime(version.created_at),
       DBTime(version.updated_at)},
      meta);
}

// Lines are keyed by their own id, not by recipe version and item, so an update may move a line to
// another recipe version. Lines that a newer package no longer names are not touched here.
Status MasterDataStore::UpsertMasterRecipeLine(const Context& ctx, const inventory::RecipeLine& line,
                                               const Meta& meta) {
  // Eight values are bound here and four come from meta, which makes the twelve placeholders. A
  // new column has to go before cloud_version in the column list and at the same position in the
  // values, or later values shift by one.
  return WriteWithSync(
      ctx,
      "INSERT INTO recipe_lines (id, recipe_version_id, catalog_item_id, quantity, unit, loss_percent, "
      "created_at, updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET recipe_version_id = excluded.recipe_version_id, "
      "catalog_item_id = excluded.catalog_item_id, quantity = excluded.quantity, unit = excluded.unit, "
      "loss_percent = excluded.loss_percent, updated_at = excluded.updated_at, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at",
      {line.id, line.recipe_version_id, line.catalog_item_id, line.quantity, line.unit, line.loss_percent,
       DBTime(line.created_at), DBTime(line.updated_at)},
      meta);
}

// The conflict key is the pair of restaurant and catalog item, so an item has one stop entry per
// restaurant. An entry with its own version 7 in a package of version 2 stores 7; without one it
// stores 2. An own version of 0 counts as present and is kept.
Status MasterDataStore::UpsertMasterStopListEntry(const Context& ctx, const inventory::StopListEntry& entry,
                                                  const Meta& meta) {
  // The cloud's entry takes the row over, id included: an edge stop written
  // under another id for the same item becomes cloud-owned again.
  const ::platform::sqlite::Arg args[] = {entry.id,
                                                  entry.restaurant_id,
                                                  entry.catalog_item_id,
                                                  entry.available_quantity,
                                                  entry.source,
                                                  entry.reason,
                                                  entry.active,
                                                  entry.cloud_version.value_or(meta.cloud_version),
                                                  meta.cloud_updated_at,
                                                  meta.cloud_deleted_at,
                                                  meta.last_synced_at,
                                                  DBTime(entry.updated_at)};
  // The clause absorbs a clash on restaurant and item alone; a clash on another unique constraint
  // still fails the write. The UPDATE also copies a NULL quantity, so an old amount does not
  // survive the takeover.
  return Write(
      ctx,
      "INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, reason, active, "
      "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (restaurant_id, catalog_item_id) DO UPDATE SET id = excluded.id, "
      "available_quantity = excluded.available_quantity, source = excluded.source, reason = excluded.reason, "
      "active = excluded.active, cloud_version = excluded.cloud_version, "
      "cloud_updated_at = excluded.cloud_updated_at, cloud_deleted_at = excluded.cloud_deleted_at, "
      "last_synced_at = excluded.last_synced_at, updated_at = excluded.updated_at",
      args);
}

// Here the row is found by id, and restaurant_id is among the updated columns, so a warehouse can
// change restaurant without a second row appearing.
Status MasterDataStore::UpsertMasterWarehouseReference(const Context& ctx,
                                                       const inventory::WarehouseReference& warehouse,
                                                       const Meta& meta) {
  // These values follow the column list one to one, with updated_at after the sync columns. That
  // differs from the recipe statements, where it stands before them.
  const ::platform::sqlite::Arg args[] = {warehouse.id,
                                                  warehouse.restaurant_id,
                                                  warehouse.name,
                                                  warehouse.kind,
                                                  warehouse.is_default,
                                                  warehouse.active,
                                                  warehouse.cloud_version.value_or(meta.cloud_version),
                                                  meta.cloud_updated_at,
                                                  meta.cloud_deleted_at,
                                                  meta.last_synced_at,
                                                  DBTime(warehouse.updated_at)};
  return Write(
      ctx,
      "INSERT INTO warehouse_reference (id, restaurant_id, name, kind, is_default, active, cloud_version, "
      "cloud_updated_at, cloud_deleted_at, last_synced_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET restaurant_id = excluded.restaurant_id, name = excluded.name, "
      "kind = excluded.kind, is_default = excluded.is_default, active = excluded.active, "
      "cloud_version = excluded.cloud_version, cloud_updated_at = excluded.cloud_updated_at, "
      "cloud_deleted_at = excluded.cloud_deleted_at, last_synced_at = excluded.last_synced_at, "
      "updated_at = excluded.updated_at",
      args);
}

}  // namespace tarvos::pos::infra::sqlite
