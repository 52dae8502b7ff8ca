// What the sales services see of the print queue, one small port each.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/print/print_inputs.h"

namespace tarvos::pos::app::print {

// The cash service calls it after the close has committed and only logs a failure.
class CashSessionReportEnqueuer {
 public:
  virtual ~CashSessionReportEnqueuer() = default;
  virtual ::platform::Status EnqueueCashSessionReport(const ::platform::Context& ctx,
                                                      const CashSessionReportPrintInput& input) = 0;
};

// The ticket service's reprint, called inside the reprint's transaction, so a
// failed enqueue undoes it.
class TicketReprintEnqueuer {
 public:
  virtual ~TicketReprintEnqueuer() = default;
  virtual ::platform::Status EnqueueTicketReprint(const ::platform::Context& ctx,
                                                  const TicketReprintPrintInput& input) = 0;
};

}  // namespace tarvos::pos::app::print
