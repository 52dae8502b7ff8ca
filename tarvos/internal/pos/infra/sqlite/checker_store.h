// Checker store: the entrance section each checker employee has selected, and
// the checker's history of scanned ticket codes, read from the local event
// log. Stateless beyond the handle; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::infra::sqlite {

class CheckerStore : public ports::CheckerRepository, protected StoreBase {
 public:
  // The most history rows one read returns, and what an out-of-range limit means.
  static constexpr int kMaxHistoryLimit = 100;
  static constexpr int kDefaultHistoryLimit = 50;

  explicit CheckerStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // ErrNotFound when the checker has selected no section.
  ::platform::Result<domain::checker::OperatorSetting> GetCheckerOperatorSetting(
      const Context& ctx, std::string_view restaurant_id, std::string_view employee_id) override;
  // One row per restaurant and employee: a new selection replaces the old.
  ::platform::Status UpsertCheckerOperatorSetting(const Context& ctx,
                                                  const domain::checker::OperatorSetting& setting) override;
  // A limit outside 1..kMaxHistoryLimit means kDefaultHistoryLimit.
  ::platform::Result<std::vector<domain::sync::LocalEvent>> ListCheckerHistoryEvents(
      const Context& ctx, std::string_view restaurant_id, std::string_view employee_id, int limit) override;
};

}  // namespace tarvos::pos::infra::sqlite
