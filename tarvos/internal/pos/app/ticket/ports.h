// What the ticket service sees of the print queue: the ticket reprint alone.
// Called inside the reprint's transaction, so a failed enqueue undoes it.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/print/print_inputs.h"

namespace tarvos::pos::app::ticket {

class PrintEnqueuer {
 public:
  virtual ~PrintEnqueuer() = default;
  virtual ::platform::Status EnqueueTicketReprint(const ::platform::Context& ctx,
                                                  const ::tarvos::pos::app::print::TicketReprintPrintInput& input) = 0;
};

}  // namespace tarvos::pos::app::ticket
