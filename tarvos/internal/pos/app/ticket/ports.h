// What the ticket service sees of the print queue (the ticket reprint alone)
// and what the payment capture sees of the ticket service.
#pragma once

#include <vector>

#include "tarvos/internal/pos/app/print/ports.h"
#include "tarvos/internal/pos/app/ticket/commands.h"
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"

namespace tarvos::pos::app::ticket {

using PrintEnqueuer = ::tarvos::pos::app::print::TicketReprintEnqueuer;

// Called inside the payment's transaction: its error undoes the payment.
class TicketIssuer {
 public:
  virtual ~TicketIssuer() = default;
  virtual ::platform::Result<std::vector<::tarvos::pos::domain::ticket::TicketUnit>> IssueForClosedCheck(
      const ::platform::Context& ctx, const IssueInput& input) = 0;
};

}  // namespace tarvos::pos::app::ticket
