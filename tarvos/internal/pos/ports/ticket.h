// Port of QR ticket units: one admission ticket per unit sold, issued with
// the check and checked at the entrance.
#pragma once

#include "platform/clock/clock.h"
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace ticket = ::tarvos::pos::domain::ticket;
using TimePoint = ::platform::clock::TimePoint;

class TicketRepository {
 public:
  virtual ~TicketRepository() = default;
  // A blank status becomes "active" in the caller's record before the insert.
  virtual Status CreateTicketUnit(const Context& ctx, ticket::TicketUnit& unit) = 0;
  virtual Result<ticket::TicketUnit> GetTicketUnit(const Context& ctx, std::string_view id) = 0;
  virtual Result<ticket::TicketUnit> GetTicketUnitByOrderLine(const Context& ctx, std::string_view order_line_id) = 0;
  // Exact text, no trimming.
  virtual Result<ticket::TicketUnit> GetTicketUnitByTicketNumber(const Context& ctx,
                                                                 std::string_view ticket_number) = 0;
  virtual Result<std::vector<ticket::TicketUnit>> ListTicketUnitsByCheck(const Context& ctx,
                                                                         std::string_view check_id) = 0;
  // Voids the check's active tickets; used ones stay used.
  virtual Status VoidTicketUnitsByCheck(const Context& ctx, std::string_view check_id, TimePoint now) = 0;
  // ErrInvariantViolation unless the ticket exists and is still active.
  virtual Status MarkTicketUnitUsed(const Context& ctx, std::string_view id, TimePoint now) = 0;
  // Unique only when read in the immediate transaction that inserts the ticket.
  virtual Result<int64_t> NextTicketCashShiftSequence(const Context& ctx, std::string_view cash_session_id) = 0;
};

}  // namespace tarvos::pos::ports
