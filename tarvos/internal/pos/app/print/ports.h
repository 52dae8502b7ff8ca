// What the cash service sees of the print queue: the report enqueue alone.
// It calls it after the close has committed and only logs a failure.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/print/print_inputs.h"

namespace tarvos::pos::app::print {

class CashSessionReportEnqueuer {
 public:
  virtual ~CashSessionReportEnqueuer() = default;
  virtual ::platform::Status EnqueueCashSessionReport(const ::platform::Context& ctx,
                                                      const CashSessionReportPrintInput& input) = 0;
};

}  // namespace tarvos::pos::app::print
