/*
 * Reads recipe versions, recipe lines, stop-list entries and warehouse references from SQLite, and
 * writes the edge side of the stop list. A read appends its filter to a column list or spells out
 * its own SELECT, runs it on the queryer for the caller's context, and hands the row to a scan
 * helper that fills the domain struct by position. Work done with a transaction's context
 * therefore joins that transaction. Rows carrying a cloud_deleted_at are filtered out by each
 * read, and errors pass through NormalizeErr before they reach the caller, which is how a missing
 * row becomes domain::ErrNotFound.
 */
#include "tarvos/internal/pos/infra/sqlite/inventory_store.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
namespace inventory = ::tarvos::pos::domain::inventory;

// The order here is a contract with ScanRecipeVersion, which binds columns by position. Add or
// move a column in both places together. The text stops before WHERE, so a caller's suffix must
// begin with a space.
constexpr std::string_view kRecipeVersionColumns =
    "SELECT id, dish_catalog_item_id, version, name, status, yield_quantity, yield_unit, active, created_at, "
    "updated_at, cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at FROM recipe_versions";

// Ends with last_synced_at, updated_at, in that order, and ScanStopListEntry reads them the same
// way. Both are text, so swapping them in one place would still scan and quietly mix the values
// up.
constexpr std::string_view kStopListColumns =
    "SELECT id, restaurant_id, catalog_item_id, available_quantity, source, reason, active, cloud_version, "
    "cloud_updated_at, cloud_deleted_at, last_synced_at, updated_at FROM stop_lists";

constexpr std::string_view kWarehouseColumns =
    "SELECT id, restaurant_id, name, kind, is_default, active, cloud_version, cloud_updated_at, cloud_deleted_at, "
    "last_synced_at, updated_at FROM warehouse_reference";

// The guard: an inactive edge entry cannot lift an active stop the cloud
// owns. When it holds, the row stays exactly as stored.
constexpr std::string_view kUpsertLocalStopList =
    "INSERT INTO stop_lists (id, restaurant_id, catalog_item_id, available_quantity, source, reason, active, "
    "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL, NULL, '', ?) "
    "ON CONFLICT (restaurant_id, catalog_item_id) DO UPDATE SET "
    "id = excluded.id, available_quantity = excluded.available_quantity, source = excluded.source, "
    "reason = excluded.reason, active = excluded.active, updated_at = excluded.updated_at, "
    "cloud_version = NULL, cloud_updated_at = NULL, cloud_deleted_at = NULL, last_synced_at = '' "
    "WHERE NOT (stop_lists.active = 1 AND stop_lists.cloud_version IS NOT NULL AND excluded.active = 0)";

// Returns the raw scan error and leaves normalising to the caller. On failure the caller must drop
// out, since it may be partly filled.
template <class Source>
Status ScanRecipeVersion(const Source& src, inventory::RecipeVersion& out) {
  // Times are stored as text, so they go through local strings and are parsed once the scan has
  // succeeded. Text that cannot be parsed does not fail the read.
  std::string created_at;
  std::string updated_at;
  // The column may be NULL but the domain field is a plain string, so NULL and an empty string
  // both come out as "".
  std::optional<std::string> last_synced_at;
  auto scanned = src.Scan(out.id, out.dish_catalog_item_id, out.version, out.name, out.status, out.yield_quantity,
                          out.yield_unit, out.active, created_at, updated_at, out.cloud_version,
                          out.cloud_updated_at, out.cloud_deleted_at, last_synced_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  out.last_synced_at = last_synced_at.value_or("");
  return {};
}

template <class Source>
Status ScanRecipeLine(const Source& src, inventory::RecipeLine& out) {
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_synced_at;
  auto scanned = src.Scan(out.id, out.recipe_version_id, out.catalog_item_id, out.quantity, out.unit,
                          out.loss_percent, created_at, updated_at, out.cloud_version, out.cloud_updated_at,
                          out.cloud_deleted_at, last_synced_at);
  if (!scanned) return scanned;
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  out.last_synced_at = last_synced_at.value_or("");
  return {};
}

// Shared by the list and the blocking read.
template <class Source>
Status ScanStopListEntry(const Source& src, inventory::StopListEntry& out) {
  // Optional for the same reason as in the recipe scans: a NULL must not fail the scan. The edge
  // upsert stores '' here, so a row never synced reads as "" either way.
  std::optional<std::string> last_synced_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.restaurant_id, out.catalog_item_id, out.available_quantity, out.source,
                          out.reason, out.active, out.cloud_version, out.cloud_updated_at, out.cloud_deleted_at,
                          last_synced_at, updated_at);
  if (!scanned) return scanned;
  out.last_synced_at = last_synced_at.value_or("");
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

// Unlike the templates above, this one normalises its own error, so callers return its result
// directly.
Result<inventory::WarehouseReference> ScanWarehouseReference(const ::platform::sqlite::Row& row) {
  inventory::WarehouseReference out;
  std::optional<std::string> last_synced_at;
  std::string updated_at;
  auto scanned = row.Scan(out.id, out.restaurant_id, out.name, out.kind, out.is_default, out.active,
                          out.cloud_version, out.cloud_updated_at, out.cloud_deleted_at, last_synced_at,
                          updated_at);
  if (!scanned) return Fail(NormalizeErr(scanned.error()));
  out.last_synced_at = last_synced_at.value_or("");
  out.updated_at = ParseDBTime(updated_at);
  return out;
}

// QueryRow hands back a row without a separate check, so a query failure or an empty result
// surfaces here, at the scan.
Result<inventory::RecipeVersion> RecipeVersionFrom(const ::platform::sqlite::Row& row) {
  inventory::RecipeVersion out;
  if (auto scanned = ScanRecipeVersion(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

}  // namespace

Result<inventory::RecipeVersion> InventoryStore::GetRecipeVersion(const Context& ctx, std::string_view id) {
  // Filters on deletion alone, so a draft or inactive version can still be fetched by its id.
  return RecipeVersionFrom(queryer(ctx).QueryRow(
      ctx, std::string(kRecipeVersionColumns) + " WHERE id = ? AND cloud_deleted_at IS NULL LIMIT 1", {id}));
}

// Picks the highest version number among those that are flagged active, have status 'active' and
// are not deleted. With live versions 2 and 3 and a draft 5, the result is 3. The flag is compared
// with exactly 1, so another non-zero value does not count.
Result<inventory::RecipeVersion> InventoryStore::GetActiveRecipeVersionByCatalogItem(
    const Context& ctx, std::string_view catalog_item_id) {
  return RecipeVersionFrom(queryer(ctx).QueryRow(
      ctx,
      std::string(kRecipeVersionColumns) +
          " WHERE dish_catalog_item_id = ? AND active = 1 AND status = 'active' AND cloud_deleted_at IS NULL "
          "ORDER BY version DESC LIMIT 1",
      {catalog_item_id}));
}

// An unknown recipe version gives an empty list, not a not-found error, because no row is a normal
// end for a cursor.
Result<std::vector<inventory::RecipeLine>> InventoryStore::ListRecipeLines(const Context& ctx,
                                                                          std::string_view recipe_version_id) {
  auto rows = queryer(ctx).Query(
      ctx,
      "SELECT id, recipe_version_id, catalog_item_id, quantity, unit, loss_percent, created_at, updated_at, "
      "cloud_version, cloud_updated_at, cloud_deleted_at, last_synced_at FROM recipe_lines "
      "WHERE recipe_version_id = ? AND cloud_deleted_at IS NULL ORDER BY created_at",
      {recipe_version_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<inventory::RecipeLine> out;
  while (rows->Next()) {
    inventory::RecipeLine line;
    // One bad row fails the whole call. The lines gathered so far are dropped, so a caller never
    // works from a partial recipe.
    if (auto scanned = ScanRecipeLine(*rows, line); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(line));
  }
  // Next() returning false can mean the end or a failure midway. Without this check a broken read
  // would pass for a shorter recipe.
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

// An entry blocks when it is active, not deleted, and its quantity is NULL or at most 0.
// Quantities 0 and -2 block, while 0.5 does not. ErrNotFound is the ordinary answer for an item
// that is not blocked, so callers must tell it apart from real failures.
Result<inventory::StopListEntry> InventoryStore::GetBlockingStopListEntry(const Context& ctx,
                                                                         std::string_view restaurant_id,
                                                                         std::string_view catalog_item_id) {
  // Who wrote the entry does not matter: cloud and edge stops block alike.
  auto row = queryer(ctx).QueryRow(
      ctx,
      std::string(kStopListColumns) +
          " WHERE restaurant_id = ? AND catalog_item_id = ? AND active = 1 AND cloud_deleted_at IS NULL "
          "AND (available_quantity IS NULL OR available_quantity <= 0) LIMIT 1",
      {restaurant_id, catalog_item_id});
  inventory::StopListEntry out;
  if (auto scanned = ScanStopListEntry(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

// Inactive entries are listed too; only deleted ones are left out. Equal update times fall back to
// catalog item and then id, which keeps the order stable between calls.
Result<std::vector<inventory::StopListEntry>> InventoryStore::ListStopListEntries(const Context& ctx,
                                                                                 std::string_view restaurant_id) {
  auto rows = queryer(ctx).Query(
      ctx,
      std::string(kStopListColumns) +
          " WHERE restaurant_id = ? AND cloud_deleted_at IS NULL ORDER BY updated_at DESC, catalog_item_id, id",
      {restaurant_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  std::vector<inventory::StopListEntry> out;
  while (rows->Next()) {
    inventory::StopListEntry entry;
    if (auto scanned = ScanStopListEntry(*rows, entry); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(entry));
  }
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

// The guard sits inside the single upsert statement, so no separate read can go stale before the
// write. When the guard holds, no row changes and the call still returns success; a caller that
// needs the outcome must read the entry back. Cloud fields set on the passed entry are ignored.
Status InventoryStore::UpsertLocalStopListEntry(const Context& ctx, const inventory::StopListEntry& entry) {
  // Eight values for the eight placeholders, in column order. The time comes from the entry and
  // not from a clock here.
  auto done = execer(ctx).Exec(ctx, kUpsertLocalStopList,
                               {entry.id, entry.restaurant_id, entry.catalog_item_id, entry.available_quantity,
                                entry.source, entry.reason, entry.active, DBTime(entry.updated_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

// Both keys must match, so a warehouse id belonging to another restaurant reads as not found.
Result<inventory::WarehouseReference> InventoryStore::GetWarehouseReference(const Context& ctx,
                                                                           std::string_view restaurant_id,
                                                                           std::string_view warehouse_id) {
  return ScanWarehouseReference(queryer(ctx).QueryRow(
      ctx,
      std::string(kWarehouseColumns) +
          " WHERE restaurant_id = ? AND id = ? AND active = 1 AND cloud_deleted_at IS NULL LIMIT 1",
      {restaurant_id, warehouse_id}));
}

// There is no fallback to an ordinary warehouse: a restaurant without a live, active default gets
// a not-found error.
Result<inventory::WarehouseReference> InventoryStore::GetDefaultWarehouseReference(const Context& ctx,
                                                                                  std::string_view restaurant_id) {
  return ScanWarehouseReference(queryer(ctx).QueryRow(
      ctx,
      std::string(kWarehouseColumns) +
          " WHERE restaurant_id = ? AND is_default = 1 AND active = 1 AND cloud_deleted_at IS NULL "
          "ORDER BY id LIMIT 1",
      {restaurant_id}));
}

}  // namespace tarvos::pos::infra::sqlite
