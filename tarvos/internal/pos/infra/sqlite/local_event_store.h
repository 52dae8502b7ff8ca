// The local event log area of the store: the node's append-only copy of every
// committed domain event, read by the screens' change counter, the local
// event list and the entrance checker. Rows are never updated or deleted
// here. Stateless beyond the handle; thread-safe as the handle is.
#pragma once

#include "platform/sqlite/database.h"

#include <string_view>
#include <vector>

#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::infra::sqlite {

class LocalEventStore : public ports::LocalEventRepository, protected StoreBase {
 public:
  explicit LocalEventStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<int64_t> CountLocalEvents(const Context& ctx) override;
  ::platform::Status CreateLocalEvent(const Context& ctx, const domain::sync::LocalEvent& event) override;
  ::platform::Result<std::vector<domain::sync::LocalEvent>> ListLocalEvents(const Context& ctx, int limit,
                                                                            std::string_view event_type) override;
};

// Decodes one row of the local event log, every column in table order (the
// column list both the log and the checker history select).
::platform::Status ScanLocalEvent(const ::platform::sqlite::Rows& rows, domain::sync::LocalEvent& e);

}  // namespace tarvos::pos::infra::sqlite
