// Delivery of the stored print jobs, one target per step: claim a due target,
// render its job's document with the default template for the target's
// printer, send the bytes, and record the outcome. A failed attempt is
// retried after 2 s, 5 s, then 15 s until the target's attempts are used up;
// the store rolls each job up from its required targets. When a check's
// print and those of all its QR tickets have succeeded, the check's print
// confirmation is stamped. Keeps no state between steps; every attempt reads
// the printer, the templates and the document afresh. Thread-safe.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/receipt/escpos/printer_config.h"
#include "tarvos/internal/pos/app/print/print_context.h"
#include "tarvos/internal/pos/app/print/sender.h"
#include "tarvos/internal/pos/domain/receipt/print_job.h"
#include "tarvos/internal/pos/domain/receipt/printer.h"
#include "tarvos/internal/pos/domain/receipt/receipt_template.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::app::print {

struct ProcessingPorts {
  ::tarvos::pos::ports::PrintQueueRepository& jobs;
  ::tarvos::pos::ports::PrinterRepository& printers;
  ::tarvos::pos::ports::CheckRepository& checks;
  PrintContextPorts documents;
};

// The wait before the next attempt, by the attempts made before the one that
// failed: 2 s, 5 s, then 15 s.
std::chrono::seconds RetryDelay(int attempts_before);

// The default template of the document type: the job's restaurant's first,
// else the first shared one (blank restaurant), else any restaurant's first;
// ErrInvariantViolation when there is none. templates in id order.
::platform::Result<::tarvos::pos::domain::receipt::Template> LookupTemplate(
    const std::vector<::tarvos::pos::domain::receipt::Template>& templates, std::string_view restaurant_id,
    std::string_view document_type);

// The printer as rendering and delivery see it; a printer that fails
// validation is an unknown printer (PRINT_ROUTING_INVALID).
::platform::Result<escpos::PrinterConfig> PrinterConfigFor(const ::tarvos::pos::domain::receipt::Printer& printer,
                                                           const ::tarvos::pos::domain::receipt::Template& tmpl);

class Processor {
 public:
  // ports and sender must outlive the processor.
  Processor(ProcessingPorts ports, Sender& sender, const ::platform::clock::Clock& clock)
      : ports_(ports), sender_(sender), clock_(clock) {}

  // One step: false when nothing was due (or the claim failed), true once a
  // target was claimed, whatever followed. An attempt's failure is recorded,
  // not returned; a store error is. Outcomes are stored even when ctx ended
  // during the send, so a target never stays "processing".
  ::platform::Result<bool> ProcessNextPrintJob(const ::platform::Context& ctx, std::string_view worker_id);

  // Puts the targets that worker_id left "processing" (a stop in the middle
  // of a step) back to "pending"; how many there were.
  ::platform::Result<int> ReleaseClaims(const ::platform::Context& ctx, std::string_view worker_id);

 private:
  ::platform::Status RenderAndSend(const ::platform::Context& ctx, const ::tarvos::pos::domain::receipt::PrintJob& job,
                                   const ::tarvos::pos::domain::receipt::PrintJobTarget& target);
  ::platform::Status RecordTargetAttemptFailure(const ::platform::Context& ctx,
                                                const ::tarvos::pos::domain::receipt::PrintJob& job,
                                                const ::tarvos::pos::domain::receipt::PrintJobTarget& target,
                                                const ::platform::Error& error);
  ::platform::Status MaybeConfirmCheckPrint(const ::platform::Context& ctx, std::string_view job_id);

  ProcessingPorts ports_;
  Sender& sender_;
  const ::platform::clock::Clock& clock_;
};

}  // namespace tarvos::pos::app::print
