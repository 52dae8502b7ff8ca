// Ticket unit store: the QR entrance tickets issued with a closed check, read
// by number at the entrance, marked used once and voided with their check.
// Stateless beyond the handle; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::infra::sqlite {

class TicketUnitStore : public ports::TicketRepository, protected StoreBase {
 public:
  explicit TicketUnitStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // A blank status becomes "active", in unit too.
  ::platform::Status CreateTicketUnit(const Context& ctx, domain::ticket::TicketUnit& unit) override;
  ::platform::Result<domain::ticket::TicketUnit> GetTicketUnit(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::ticket::TicketUnit> GetTicketUnitByOrderLine(const Context& ctx,
                                                                          std::string_view order_line_id) override;
  ::platform::Result<domain::ticket::TicketUnit> GetTicketUnitByTicketNumber(
      const Context& ctx, std::string_view ticket_number) override;
  // By sequence, then id.
  ::platform::Result<std::vector<domain::ticket::TicketUnit>> ListTicketUnitsByCheck(
      const Context& ctx, std::string_view check_id) override;
  ::platform::Status VoidTicketUnitsByCheck(const Context& ctx, std::string_view check_id, TimePoint now) override;
  ::platform::Status MarkTicketUnitUsed(const Context& ctx, std::string_view id, TimePoint now) override;
  // Voided and used tickets keep their numbers taken.
  ::platform::Result<int64_t> NextTicketCashShiftSequence(const Context& ctx,
                                                          std::string_view cash_session_id) override;

 private:
  ::platform::Result<domain::ticket::TicketUnit> GetOne(const Context& ctx, std::string_view sql,
                                                        std::string_view arg);
};

}  // namespace tarvos::pos::infra::sqlite
