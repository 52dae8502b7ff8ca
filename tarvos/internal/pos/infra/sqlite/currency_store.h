// Currency store: the one set of currency profiles of the node, replaced as a
// whole by the master-data apply and read by the money display and the cash
// session opening. Stateless beyond the handle; thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/currency/profile.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::infra::sqlite {

class CurrencyStore : public ports::CurrencyRepository, protected StoreBase {
 public:
  explicit CurrencyStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // Looks the code up trimmed and upper-cased; nullopt when nothing is stored.
  ::platform::Result<std::optional<domain::currency::Profile>> GetCurrencyProfile(const Context& ctx,
                                                                                  std::string_view code) override;
  // Deletes every profile, then inserts the given ones stamped with synced_at.
  // Meant to run inside the apply's transaction: a failure part-way leaves the
  // rollback to the caller.
  ::platform::Status ReplaceMasterCurrencyProfiles(const Context& ctx,
                                                   const std::vector<domain::currency::Profile>& profiles,
                                                   std::string_view synced_at);
};

}  // namespace tarvos::pos::infra::sqlite
