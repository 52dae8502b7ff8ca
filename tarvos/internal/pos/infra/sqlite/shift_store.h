// Shift store: employees' personal shifts, written by the shift service on
// open and close and read by most of Sales. Stateless beyond the handle;
// thread-safe as the handle is.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/cash.h"

namespace tarvos::pos::infra::sqlite {

class ShiftStore : public ports::ShiftRepository, protected StoreBase {
 public:
  explicit ShiftStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // A new shift is open: closed_at and closing_cash_amount are stored NULL
  // whatever the record holds.
  ::platform::Status CreateShift(const Context& ctx, const domain::shift::Shift& s) override;
  ::platform::Result<domain::shift::Shift> GetShift(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::shift::Shift> GetOpenShiftByEmployee(const Context& ctx, std::string_view restaurant_id,
                                                                  std::string_view employee_id) override;
  ::platform::Result<std::vector<domain::shift::Shift>> ListRecentShiftsByEmployee(const Context& ctx,
                                                                                   std::string_view restaurant_id,
                                                                                   std::string_view employee_id,
                                                                                   int limit) override;
  // An id that no shift has changes nothing and succeeds.
  ::platform::Status UpdateShiftClosed(const Context& ctx, const domain::shift::Shift& s) override;
  // True while one of the shift's orders is "open" or "locked".
  ::platform::Result<bool> HasOpenOrdersForShift(const Context& ctx, std::string_view shift_id) override;
};

}  // namespace tarvos::pos::infra::sqlite
