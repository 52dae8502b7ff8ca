/*
 * Takes one due print job target from claim to recorded outcome. ProcessNextPrintJob claims the
 * target and RenderAndSend turns the stored document into printer bytes and sends them. Success is
 * marked first and may then confirm the check's print, while a failure goes to
 * RecordTargetAttemptFailure, which plans a retry or ends the target. The steps share no data but
 * the claimed job and target, whose attempt count is the one from before the current try.
 */
#include "tarvos/internal/pos/app/print/processing.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/platform/receipt/engine/engine.h"
#include "tarvos/internal/platform/receipt/escpos/codepage.h"
#include "tarvos/internal/platform/receipt/escpos/render.h"
#include "tarvos/internal/pos/app/print/log_fields.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::pos::app::print {

namespace domain = ::tarvos::pos::domain;
namespace engine = ::tarvos::platform::receipt::engine;
namespace logging = ::tarvos::platform::logging;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::AsciiLower;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::clock::FormatRFC3339;
using ::platform::clock::TimePoint;
using logging::MaskID;

namespace {

constexpr std::string_view kWorkerOperation = "print.worker";
// Serves as the failure code and, being raised with an empty reason, also as the reason code that
// makes RecordTargetAttemptFailure give up at once.
constexpr std::string_view kReasonExpired = "expired";

logging::DataLogFields WorkerFields(std::string_view action, std::string_view result, std::string_view object,
                              std::string_view object_id, std::string_view direction,
                              std::string_view error_code = {}) {
  return DataFields(kWorkerOperation, action, result, object, object_id, direction, error_code);
}

// An empty reason is allowed: RecordTargetAttemptFailure then stores the code in its place.
Status Failure(std::string_view code, std::string_view reason) { return Fail(receipt::NewPrintFailure(code, reason)); }

// One answer for a printer that cannot be read, is inactive or belongs to another restaurant, so
// the stored reason does not tell these apart.
Status PrinterNotFound() { return Failure(receipt::kCodePrintRoutingInvalid, receipt::kReasonPrinterNotFound); }

// The classified failure when err is one itself, not one wrapped in another.
const receipt::PrintFailure* AsFailure(const Error& err) {
  const auto* failure = err.As<receipt::PrintFailure>();
  // A failure's own text is its bare code, so a wrapper that adds words to the text no longer
  // matches and gives null.
  return failure != nullptr && err.Text() == failure->code ? failure : nullptr;
}

}  // namespace

// The wait after a failed try, by the number of tries before it: 0 gives 2 s, 1 gives 5 s, 2 and
// above give 15 s. The clamp keeps a count outside the table, negative ones included, from
// indexing past its ends.
std::chrono::seconds RetryDelay(int attempts_before) {
  static constexpr std::chrono::seconds kDelays[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                     std::chrono::seconds(15)};
  return kDelays[std::clamp(attempts_before, 0, 2)];
}

// Picks among the default templates of the exact document type in three ranks: the restaurant's
// own, then one with a blank restaurant, then one of any restaurant. Within a rank the first in
// list order wins. With the list {other restaurant, blank, own} the result is the third; without
// the own one it is the blank one.
Result<receipt::Template> LookupTemplate(const std::vector<receipt::Template>& templates,
                                         std::string_view restaurant_id, std::string_view document_type) {
  const receipt::Template* shared = nullptr;
  const receipt::Template* any = nullptr;
  for (const receipt::Template& t : templates) {
    if (t.document_type != document_type || !t.is_default) continue;
    // Only the top rank may return early; the lower ones are just remembered, because a better
    // match can still follow in the list.
    if (TrimSpace(t.restaurant_id) == TrimSpace(restaurant_id)) return t;
    if (shared == nullptr && IsBlank(t.restaurant_id)) shared = &t;
    if (any == nullptr) any = &t;
  }
  if (shared != nullptr) return *shared;
  if (any != nullptr) return *any;
  return Fail(domain::Errorf(domain::ErrInvariantViolation,
                             fmt::format("default receipt template is not available for {}", document_type)));
}

// Joins the printer's connection settings with the template's printer class. Text is trimmed, and
// type, code page and cut are lower-cased so that stored spelling does not matter later. The
// target id stays unset here; RenderAndSend fills it in.
Result<escpos::PrinterConfig> PrinterConfigFor(const receipt::Printer& printer, const receipt::Template& tmpl) {
  // A stored printer that does not validate is reported just like a missing one.
  if (!printer.Validate()) {
    return Fail(receipt::NewPrintFailure(receipt::kCodePrintRoutingInvalid, receipt::kReasonPrinterNotFound));
  }
  escpos::PrinterConfig c;
  c.printer_id = std::string(TrimSpace(printer.id));
  c.type = AsciiLower(TrimSpace(printer.type));
  c.address = std::string(TrimSpace(printer.address));
  // A printer without a port, such as a USB one, gets 0.
  c.port = printer.port.value_or(0);
  // The printer's width, never the template's: the paper decides.
  c.cpl = printer.cpl;
  c.printer_class = IsBlank(tmpl.printer_class) ? std::string(receipt::kPrinterClassGeneric)
                                                : std::string(TrimSpace(tmpl.printer_class));
  c.codepage = AsciiLower(TrimSpace(printer.codepage));
  c.paper_cut_type = AsciiLower(TrimSpace(printer.paper_cut_type));
  return c;
}

// Handles at most one target. False means nothing was due; true means a target was handled, also
// when its delivery failed and that failure was stored. An error means the claim, the recording of
// the outcome or the check confirmation failed, so a printer that is merely offline does not show
// up as an error here.
Result<bool> Processor::ProcessNextPrintJob(const Context& ctx, std::string_view worker_id) {
  const std::string worker(TrimSpace(worker_id));
  const TimePoint now = clock_.Now();
  logging::LogData(nullptr, logging::Level::kTrace, "print job target claim requested",
                   WorkerFields("print_job_target.claim", "attempt", "print_job_target", "", "read"),
                   {{"worker_id", worker}, {"now", FormatRFC3339(now)}});
  auto claimed = ports_.jobs.ClaimDuePrintJobTarget(ctx, worker, now);
  if (!claimed) {
    if (claimed.error().Is(domain::ErrNotFound)) return false;
    return Fail(claimed.error());
  }
  const receipt::PrintJob& job = claimed->job;
  const receipt::PrintJobTarget& target = claimed->target;
  logging::LogData(nullptr, logging::Level::kDebug, "print job target claimed",
                   WorkerFields("print_job_target.claim", "success", "print_job_target", target.id, "write"),
                   {{"worker_id", worker},
                    {"job_id", job.id},
                    {"printer_id", target.printer_id},
                    {"document_type", job.document_type},
                    {"source_kind", job.source_kind},
                    {"source_id", MaskID(job.source_id)},
                    {"attempts", target.attempts}});

  // The step's end cuts the delivery short, never the record of its outcome.
  const Context outcome = ctx.WithoutCancel();
  // Delivery runs under the caller's context and can be cancelled; the calls that store its
  // outcome use the detached one.
  if (Status sent = RenderAndSend(ctx, job, target); !sent) {
    if (Status recorded = RecordTargetAttemptFailure(outcome, job, target, sent.error()); !recorded) {
      return Fail(recorded.error());
    }
    return true;
  }
  // The claimed target still holds the count from before this try. The failure path adds one in
  // the same way, so both outcomes count the try.
  const int attempts = target.attempts + 1;
  // Must come before MaybeConfirmCheckPrint, which reads the job again and goes on only if its
  // status is succeeded.
  if (Status marked = ports_.jobs.MarkPrintJobTargetSucceeded(outcome, target.id, attempts, clock_.Now()); !marked) {
    return Fail(marked.error());
  }
  if (Status confirmed = MaybeConfirmCheckPrint(outcome, job.id); !confirmed) return Fail(confirmed.error());
  logging::LogData(nullptr, logging::Level::kInfo, "print job target succeeded",
                   WorkerFields("print_job_target.mark_succeeded", "success", "print_job_target", target.id, "write"),
                   {{"job_id", job.id},
                    {"printer_id", target.printer_id},
                    {"document_type", job.document_type},
                    {"source_kind", job.source_kind},
                    {"source_id", MaskID(job.source_id)},
                    {"attempts", attempts}});
  return true;
}

// Trims the worker id as the claim does, so both name the same lock owner. The context is used as
// given: a caller that is shutting down needs one that is not cancelled yet.
Result<int> Processor::ReleaseClaims(const Context& ctx, std::string_view worker_id) {
  return ports_.jobs.ReleasePrintJobTargetsLockedBy(ctx, TrimSpace(worker_id), clock_.Now());
}

// Runs the checks and rendering in order and sends only when all of them passed, so a failed step
// puts nothing on paper. Most steps replace the underlying error with a classified failure, which
// is what gets stored for the target. It records nothing itself; that is left to
// ProcessNextPrintJob.
Status Processor::RenderAndSend(const Context& ctx, const receipt::PrintJob& job,
                                const receipt::PrintJobTarget& target) {
  const TimePoint now = clock_.Now();
  // Checked on every try before anything is read, so a retry that falls due too late is not
  // printed. The limit itself counts as expired: with expires_at 12:00:00, a try at exactly
  // 12:00:00 fails. A target without expires_at has no limit.
  if (target.expires_at && now >= *target.expires_at) return Failure(kReasonExpired, "");

  logging::LogData(nullptr, logging::Level::kTrace, "receipt printer read requested",
                   WorkerFields("printer.read", "attempt", "receipt_printer", target.printer_id, "read"),
                   {{"job_id", job.id}, {"target_id", target.id}});
  auto printer = ports_.printers.GetReceiptPrinter(ctx, target.printer_id);
  // The printer is read anew for each try, so one deactivated after the job was queued is refused.
  if (!printer || !printer->is_active || TrimSpace(printer->restaurant_id) != TrimSpace(job.restaurant_id)) {
    return PrinterNotFound();
  }

  logging::LogData(nullptr, logging::Level::kTrace, "receipt template read requested",
                   WorkerFields("receipt_template.read", "attempt", "receipt_template", "", "read"),
                   {{"job_id", job.id}, {"document_type", job.document_type}, {"restaurant_id", job.restaurant_id}});
  // The whole list is needed because LookupTemplate may fall back to templates outside the job's
  // restaurant.
  auto templates = ports_.printers.ListReceiptTemplates(ctx);
  if (!templates) return Failure("PRINT_TEMPLATE_NOT_CONFIGURED", "TEMPLATE_FAILED");
  auto tmpl = LookupTemplate(*templates, job.restaurant_id, job.document_type);
  if (!tmpl) return Failure("PRINT_TEMPLATE_NOT_CONFIGURED", "TEMPLATE_FAILED");
  logging::LogData(nullptr, logging::Level::kDebug, "receipt template selected",
                   WorkerFields("receipt_template.read", "success", "receipt_template", tmpl->id, "read"),
                   {{"job_id", job.id}, {"document_type", job.document_type}, {"printer_class", tmpl->printer_class}});

  // The time taken at the start of this try becomes the printed time, so a retry carries its own
  // time and not that of the first try.
  auto data = BuildPrintContext(ctx, ports_.documents, job, now);
  if (!data) return Failure("PRINT_PAYLOAD_RENDER_FAILED", "RENDER_FAILED");
  auto blocks = engine::Render(tmpl->content, *data);
  if (!blocks) return Failure("PRINT_TEMPLATE_RENDER_FAILED", "TEMPLATE_FAILED");
  auto config = PrinterConfigFor(*printer, *tmpl);
  if (!config) return Fail(config.error());
  // Set before sending, as PrinterConfigFor sees only the printer and the template.
  config->target_id = target.id;
  auto bytes = escpos::Render(*blocks, config->RenderOptions());
  if (!bytes) {
    // Text that the printer's code page cannot express gets its own code, apart from other
    // rendering failures.
    if (bytes.error().Is(escpos::ErrUnsupportedRune)) return Failure("PRINT_CODEPAGE_FAILED", "CODEPAGE_FAILED");
    return Failure("PRINT_PAYLOAD_RENDER_FAILED", "RENDER_FAILED");
  }
  logging::LogData(nullptr, logging::Level::kTrace, "print payload rendered",
                   WorkerFields("payload.render", "success", "print_job", job.id, "read"),
                   {{"target_id", target.id},
                    {"block_count", blocks->size()},
                    {"payload_bytes", bytes->size()},
                    {"printer_type", config->type}});

  const std::vector<logging::Attr> send_attrs = {
      {"job_id", job.id}, {"printer_id", target.printer_id}, {"payload_bytes", bytes->size()}};
  logging::LogData(nullptr, logging::Level::kTrace, "print payload send requested",
                   WorkerFields("payload.send", "attempt", "print_job_target", target.id, "transfer"), send_attrs);
  // Returned unwrapped on purpose of the rule in AsFailure: added text would make the sender's
  // code unrecognisable and leave the target without a reason code.
  if (Status sent = sender_.Send(ctx, *config, *bytes); !sent) return sent;
  logging::LogData(nullptr, logging::Level::kDebug, "print payload sent",
                   WorkerFields("payload.send", "success", "print_job_target", target.id, "transfer"), send_attrs);
  return {};
}

// Stores why a try failed and decides whether another follows. Expects a context that outlives the
// worker's step, since the try may have failed because that step was cancelled.
Status Processor::RecordTargetAttemptFailure(const Context& ctx, const receipt::PrintJob& job,
                                             const receipt::PrintJobTarget& target, const Error& error) {
  const TimePoint now = clock_.Now();
  std::string code, reason_code;
  // An unclassified error skips this block: no reason code is written, but its text is still
  // stored with the attempt below.
  if (const receipt::PrintFailure* failure = AsFailure(error)) {
    code = failure->code;
    reason_code = failure->reason.empty() ? failure->code : failure->reason;
    if (Status set = ports_.jobs.SetPrintJobTargetReasonCode(ctx, target.id, reason_code, now); !set) return set;
  }
  const int attempts = target.attempts + 1;
  // An expired target ends at once, whatever tries remain. Otherwise the limit includes this try:
  // with max_attempts 3 and 2 earlier tries, attempts is 3 and the target fails for good; with 1
  // earlier try it stays pending.
  const bool final = reason_code == kReasonExpired || attempts >= target.max_attempts;
  const std::string status(final ? receipt::kPrintStatusFailed : receipt::kPrintStatusPending);
  std::optional<TimePoint> next;
  // Uses the count from before this try, so the first failure waits 2 s and the second 5 s. A
  // final failure leaves next empty.
  if (!final) next = now + RetryDelay(target.attempts);
  logging::LogData(nullptr, logging::Level::kWarn, "print job target attempt failed",
                   WorkerFields("print_job_target.mark_failed_attempt", "rejected", "print_job_target", target.id, "write",
                          code),
                   {{"job_id", job.id},
                    {"printer_id", target.printer_id},
                    {"document_type", job.document_type},
                    {"source_kind", job.source_kind},
                    {"source_id", MaskID(job.source_id)},
                    {"attempts", attempts},
                    {"max_attempts", target.max_attempts},
                    {"next_attempt_at", next ? FormatRFC3339(*next) : std::string()},
                    {"status", status},
                    {"reason_code", reason_code},
                    {"target_id", target.id}});
  return ports_.jobs.MarkPrintJobTargetFailedAttempt(ctx, target.id, attempts, status, next, error.Text(), now);
}

// Confirms a check's print once a job of the check or of one of its tickets has succeeded.
Status Processor::MaybeConfirmCheckPrint(const Context& ctx, std::string_view job_id) {
  // Read again because the job held by the caller dates from before the target was marked.
  auto job = ports_.jobs.GetPrintJob(ctx, job_id);
  if (!job) return Fail(job.error());
  // Any other status is no error; the check is simply left alone.
  if (job->status != receipt::kPrintStatusSucceeded) return {};
  std::string check_id;
  if (job->source_kind == receipt::kSourceCheck && job->document_type == receipt::kDocumentCheckNonfiscal) {
    check_id = job->source_id;
  } else if (job->source_kind == receipt::kSourceTicket && job->document_type == receipt::kDocumentTicket) {
    // A ticket job's source id names the ticket unit, so the check's id has to be looked up.
    auto unit = ports_.documents.tickets.GetTicketUnit(ctx, job->source_id);
    if (!unit) return Fail(unit.error());
    check_id = unit->check_id;
  } else {
    return {};  // reprints and other documents confirm nothing
  }
  // Reached by the check's own job and by its ticket jobs, so it can run several times for one
  // check. The repository decides whether the check is ready; only a failed call matters here, not
  // the answer.
  auto marked = ports_.checks.MarkCheckPrintConfirmedIfReady(ctx, check_id, clock_.Now());
  if (!marked) return Fail(marked.error());
  return {};
}

}  // namespace tarvos::pos::app::print
