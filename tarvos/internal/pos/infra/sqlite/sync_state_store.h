// The master-data sync-state area of the store: one checkpoint row per node
// device and stream ("cloud_master_sync_state"), written by the master-data
// apply and the sync exchange, watched by the screens' event streams. Times
// are texts the writer supplies ready-made. Stateless beyond the handle;
// thread-safe as the handle is.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::infra::sqlite {

class SyncStateStore : public ports::SyncStateRepository, protected StoreBase {
 public:
  explicit SyncStateStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // ErrNotFound when the stream has no row for the node yet.
  ::platform::Result<domain::sync::MasterDataSyncState> GetMasterDataSyncState(const Context& ctx,
                                                                              std::string_view node_device_id,
                                                                              std::string_view stream) override;
  // Every row of the node, by stream name in text order; none is an empty list.
  ::platform::Result<std::vector<domain::sync::MasterDataSyncState>> ListMasterDataSyncStates(
      const Context& ctx, std::string_view node_device_id) override;
  // Keyed by node and stream: a later write keeps the first id and created_at
  // and replaces everything else (an absent optional clears the stored value).
  ::platform::Status UpsertMasterDataSyncState(const Context& ctx,
                                               const domain::sync::MasterDataSyncState& state) override;
};

}  // namespace tarvos::pos::infra::sqlite
