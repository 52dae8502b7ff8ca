/*
 * Reads and writes the sync checkpoints, one row per node device and stream. The three statements
 * share one column list, and the bound values and the scan follow its order, so a column added or
 * moved has to change in all of them together. Every call takes its runner from the context and
 * therefore joins a transaction the caller has open.
 */
#include "tarvos/internal/pos/infra/sqlite/sync_state_store.h"

#include <string>

#include "platform/sqlite/database.h"

namespace tarvos::pos::infra::sqlite {

namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using domain::sync::MasterDataSyncState;

// A macro, because adjacent string literals can be joined at compile time while a constant could
// not be spliced in. It is undefined again once the statements are built.
#define SYNC_STATE_COLUMNS                                                                            \
  "id, restaurant_id, node_device_id, stream_name, direction, sync_mode, checkpoint_token, "          \
  "last_cloud_version, last_cloud_updated_at, last_applied_at, status, last_error, created_at, updated_at"

// "excluded" is the row that was offered for insertion. id and created_at are left out of the SET
// list, which is how the first write's values survive. The conflict target needs a unique index on
// exactly these two columns, and a clash on some other unique key still fails.
constexpr std::string_view kUpsert =
    "INSERT INTO cloud_master_sync_state (" SYNC_STATE_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (node_device_id, stream_name) DO UPDATE SET "
    "restaurant_id = excluded.restaurant_id, direction = excluded.direction, sync_mode = excluded.sync_mode, "
    "checkpoint_token = excluded.checkpoint_token, last_cloud_version = excluded.last_cloud_version, "
    "last_cloud_updated_at = excluded.last_cloud_updated_at, last_applied_at = excluded.last_applied_at, "
    "status = excluded.status, last_error = excluded.last_error, updated_at = excluded.updated_at";

constexpr std::string_view kGet = "SELECT " SYNC_STATE_COLUMNS
                                  " FROM cloud_master_sync_state WHERE node_device_id = ? AND stream_name = ?";

constexpr std::string_view kSyncStateList = "SELECT " SYNC_STATE_COLUMNS
                                   " FROM cloud_master_sync_state WHERE node_device_id = ? ORDER BY stream_name ASC";

#undef SYNC_STATE_COLUMNS

// A template so that the single row of a Get and the cursor of a List share one mapping.
template <class Source>
Status ScanState(const Source& source, MasterDataSyncState& s) {
  // Matching is by position, not by name: two text columns swapped here would be read without an
  // error.
  return source.Scan(s.id, s.restaurant_id, s.node_device_id, s.stream_name, s.direction, s.sync_mode,
                     s.checkpoint_token, s.last_cloud_version, s.last_cloud_updated_at, s.last_applied_at, s.status,
                     s.last_error, s.created_at, s.updated_at);
}

}  // namespace

Status SyncStateStore::UpsertMasterDataSyncState(const Context& ctx, const MasterDataSyncState& s) {
  // Fourteen values for fourteen placeholders, in column order. created_at is bound on every call
  // but takes effect only when the row is new.
  auto done = execer(ctx).Exec(ctx, kUpsert,
                               {s.id, s.restaurant_id, s.node_device_id, s.stream_name, s.direction, s.sync_mode,
                                s.checkpoint_token, s.last_cloud_version, s.last_cloud_updated_at,
                                s.last_applied_at, s.status, s.last_error, s.created_at, s.updated_at});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<MasterDataSyncState> SyncStateStore::GetMasterDataSyncState(const Context& ctx,
                                                                   std::string_view node_device_id,
                                                                   std::string_view stream) {
  MasterDataSyncState out;
  auto row = queryer(ctx).QueryRow(ctx, kGet, {node_device_id, stream});
  // QueryRow's result is not checked by itself; a missing row surfaces here, as a scan failure
  // that NormalizeErr turns into ErrNotFound.
  if (auto scanned = ScanState(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Result<std::vector<MasterDataSyncState>> SyncStateStore::ListMasterDataSyncStates(const Context& ctx,
                                                                                  std::string_view node_device_id) {
  auto rows = queryer(ctx).Query(ctx, kSyncStateList, {node_device_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<MasterDataSyncState> out;
  while (rows->Next()) {
    // A fresh object for each row, so no optional value carries over from the row before.
    MasterDataSyncState state;
    if (auto scanned = ScanState(*rows, state); !scanned) return Fail(scanned.error());
    out.push_back(std::move(state));
  }
  // Next also returns false when the read breaks off, so without this check a failed read would
  // pass for a shorter list.
  if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  return out;
}

}  // namespace tarvos::pos::infra::sqlite
