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

// The check service's reprint, called inside the reprint's transaction, so a
// failed enqueue undoes it.
class CheckReprintEnqueuer {
 public:
  virtual ~CheckReprintEnqueuer() = default;
  virtual ::platform::Status EnqueueCheckReprint(const ::platform::Context& ctx,
                                                 const CheckReprintPrintInput& input) = 0;
};

// The precheck service's first print and reprint, both called inside the
// command's transaction, so a failed enqueue undoes the issue or reprint.
class PrecheckPrintEnqueuer {
 public:
  virtual ~PrecheckPrintEnqueuer() = default;
  virtual ::platform::Status EnqueuePrecheck(const ::platform::Context& ctx, const PrecheckPrintInput& input) = 0;
  virtual ::platform::Status EnqueuePrecheckReprint(const ::platform::Context& ctx,
                                                    const PrecheckReprintPrintInput& input) = 0;
};

// The payment that closes a check queues its check and ticket prints.
class ClosedCheckPrintEnqueuer {
 public:
  virtual ~ClosedCheckPrintEnqueuer() = default;
  virtual ::platform::Status EnqueueForClosedCheck(const ::platform::Context& ctx, const PrintInput& input) = 0;
};

}  // namespace tarvos::pos::app::print
