// The two report ports a cash-session close calls after it commits: the
// close-report print and the close-report delivery queue. Either may be
// absent; the service then skips it.
#pragma once

#include <string>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/platform/clock/clock.h"
#include "tarvos/internal/pos/app/reportdelivery/service.h"

namespace tarvos::pos::app::cash {

struct CashSessionReportInput {
  std::string restaurant_id;
  std::string cash_session_id;
  ::tarvos::platform::clock::TimePoint now = ::tarvos::platform::clock::kZeroTime;  // the closing time
};

// Implemented by the print queue.
class ReportEnqueuer {
 public:
  virtual ~ReportEnqueuer() = default;
  virtual ::platform::Status EnqueueCashSessionReport(const ::platform::Context& ctx,
                                                      const CashSessionReportInput& input) = 0;
};

// Implemented by the report delivery queue.
using TelegramReportEnqueuer = ::tarvos::pos::app::reportdelivery::CloseReportEnqueuer;
using EnqueueCashSessionCloseInput = ::tarvos::pos::app::reportdelivery::EnqueueCashSessionCloseInput;

}  // namespace tarvos::pos::app::cash
