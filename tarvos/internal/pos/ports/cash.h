// Ports of employee shifts, cash sessions, their drawer events and the close
// report of a session.
#pragma once

#include "tarvos/internal/pos/domain/cash/cash_drawer_event.h"
#include "tarvos/internal/pos/domain/cash/cash_session.h"
#include "tarvos/internal/pos/domain/cash/close_summary.h"
#include "tarvos/internal/pos/domain/shift/shift.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace cash = ::tarvos::pos::domain::cash;
namespace shift = ::tarvos::pos::domain::shift;

// The drawer-event list filter. The store always filters by restaurant and
// device; a blank cash session or shift id filters nothing. Limit and offset
// reach the store as given: the cash service bounds them.
struct CashDrawerEventFilter {
  std::string restaurant_id;
  std::string device_id;
  std::string cash_session_id;
  std::string shift_id;
  int limit = 0;
  int offset = 0;
};

class ShiftRepository {
 public:
  virtual ~ShiftRepository() = default;
  virtual Status CreateShift(const Context& ctx, const shift::Shift& s) = 0;
  virtual Result<shift::Shift> GetShift(const Context& ctx, std::string_view id) = 0;
  virtual Result<shift::Shift> GetOpenShiftByEmployee(const Context& ctx, std::string_view restaurant_id,
                                                      std::string_view employee_id) = 0;
  // Open or closed, newest opened first; the limit goes to the statement unchanged.
  virtual Result<std::vector<shift::Shift>> ListRecentShiftsByEmployee(const Context& ctx,
                                                                       std::string_view restaurant_id,
                                                                       std::string_view employee_id, int limit) = 0;
  virtual Status UpdateShiftClosed(const Context& ctx, const shift::Shift& s) = 0;
  virtual Result<bool> HasOpenOrdersForShift(const Context& ctx, std::string_view shift_id) = 0;
};

class CashRepository {
 public:
  virtual ~CashRepository() = default;
  virtual Status CreateCashSession(const Context& ctx, const cash::CashSession& session) = 0;
  virtual Result<cash::CashSession> GetCashSession(const Context& ctx, std::string_view id) = 0;
  virtual Result<cash::CashSession> GetOpenCashSessionByDevice(const Context& ctx, std::string_view device_id) = 0;
  // 1 for a sales point without sessions. Unique only when read in the
  // immediate transaction that then inserts the session.
  virtual Result<int64_t> NextCashSessionSalesPointSequence(const Context& ctx,
                                                            std::string_view sales_point_id) = 0;
  virtual Status UpdateCashSessionClosed(const Context& ctx, const cash::CashSession& session) = 0;
  // Fails as a whole at the first failing read; generated_at is left for the
  // caller to stamp.
  virtual Result<cash::CashSessionCloseSummary> GetCashSessionCloseSummary(const Context& ctx,
                                                                           std::string_view cash_session_id) = 0;
  virtual Status CreateCashDrawerEvent(const Context& ctx, const cash::CashDrawerEvent& event) = 0;
  // Newest first.
  virtual Result<std::vector<cash::CashDrawerEvent>> ListCashDrawerEvents(const Context& ctx,
                                                                          const CashDrawerEventFilter& filter) = 0;
};

}  // namespace tarvos::pos::ports
