// The two report ports a cash-session close calls after it commits: the
// close-report print and the close-report delivery queue. Either may be
// absent; the service then skips it.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/pos/app/print/ports.h"
#include "tarvos/internal/pos/app/reportdelivery/service.h"

namespace tarvos::pos::app::cash {

// Implemented by the print queue.
using ReportEnqueuer = ::tarvos::pos::app::print::CashSessionReportEnqueuer;
using CashSessionReportInput = ::tarvos::pos::app::print::CashSessionReportPrintInput;

// Implemented by the report delivery queue.
using TelegramReportEnqueuer = ::tarvos::pos::app::reportdelivery::CloseReportEnqueuer;
using EnqueueCashSessionCloseInput = ::tarvos::pos::app::reportdelivery::EnqueueCashSessionCloseInput;

}  // namespace tarvos::pos::app::cash
