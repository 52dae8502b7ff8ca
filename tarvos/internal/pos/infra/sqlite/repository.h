// The SQLite store: one type, Repository, that implements the repository port
// area by area (each area store in its own files). Stateless beyond the
// handle and the secret protector; one instance serves every thread for the
// life of the process. Both must outlive it.
#pragma once

#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/checker_store.h"
#include "tarvos/internal/pos/infra/sqlite/currency_store.h"
#include "tarvos/internal/pos/infra/sqlite/device_store.h"
#include "tarvos/internal/pos/infra/sqlite/floor_store.h"
#include "tarvos/internal/pos/infra/sqlite/local_event_store.h"
#include "tarvos/internal/pos/infra/sqlite/outbox_store.h"
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"
#include "tarvos/internal/pos/infra/sqlite/sync_state_store.h"

namespace tarvos::pos::infra::sqlite {

class Repository final : public OutboxStore,
                         public LocalEventStore,
                         public SyncStateStore,
                         public DeviceStore,
                         public FloorStore,
                         public StaffStore,
                         public CheckerStore,
                         public CurrencyStore {
 public:
  Repository(::tarvos::platform::sqlite::Database& db, ::tarvos::platform::secret::SecretProtector& secrets)
      : OutboxStore(db),
        LocalEventStore(db),
        SyncStateStore(db),
        DeviceStore(db, secrets),
        FloorStore(db),
        StaffStore(db),
        CheckerStore(db),
        CurrencyStore(db) {}
};

}  // namespace tarvos::pos::infra::sqlite
