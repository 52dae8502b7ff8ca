/*
 * Turns prechecks, closed checks, tickets, cash session reports and reprints into stored print
 * jobs; nothing is printed here. The entry points choose the document type, source kind and scope,
 * then meet in Enqueue, reprints by way of EnqueueReprint, which builds a combined source id
 * first. Enqueue finds the routes for the job, makes one target per route and hands job and
 * targets to the store in a single call. With no route the job is still stored, already failed.
 */
#include "tarvos/internal/pos/app/print/service.h"

#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/print/log_fields.h"
#include "tarvos/internal/pos/app/print/routing.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"

namespace tarvos::pos::app::print {

namespace domain = ::tarvos::pos::domain;
namespace receipt = ::tarvos::pos::domain::receipt;
namespace logging = ::tarvos::platform::logging;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::clock::kZeroTime;

namespace {

constexpr std::string_view kOperation = "print.queue";

// Lets a validation failure be returned in one expression, under the same error kind that
// RouteScopeType uses for an unsupported document type.
Status Invalid(std::string_view detail) {
  return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, detail));
}

// Fixes the operation name so that the log entries of one enqueue can be found together. The error
// code stays empty unless a caller passes one, as the entry for a job without routes does.
logging::DataLogFields Fields(std::string_view action, std::string_view result, std::string_view object,
                              std::string_view object_id, std::string_view direction,
                              std::string_view error_code = {}) {
  return DataFields(kOperation, action, result, object, object_id, direction, error_code);
}

}  // namespace

// A limit below 1 is replaced by the default, since a job could otherwise be created with no
// attempt to use: 0 or -3 gives kDefaultMaxAttempts, while 1 is kept.
Service::Service(PrintPorts repo, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, int max_attempts)
    : repo_(repo), ids_(ids), clock_(clock), max_attempts_(max_attempts >= 1 ? max_attempts : kDefaultMaxAttempts) {}

// The zero time stands for "not given". A time from the caller is kept, so the job can carry the
// moment of the operation that caused it.
TimePoint Service::NowOr(TimePoint given) const { return given == kZeroTime ? clock_.Now() : given; }

// The section id may be blank: the job then has no scope id, and routes are looked up without one.
Status Service::EnqueuePrecheck(const Context& ctx, const PrecheckPrintInput& input) {
  if (IsBlank(input.restaurant_id) || IsBlank(input.precheck_id)) {
    return Invalid("restaurant_id and precheck_id are required for print enqueue");
  }
  return Enqueue(ctx, NowOr(input.now), input.restaurant_id, receipt::kDocumentPrecheck, receipt::kSourcePrecheck,
                 input.precheck_id, input.section_id);
}

Status Service::EnqueuePrecheckReprint(const Context& ctx, const PrecheckReprintPrintInput& input) {
  return EnqueueReprint(ctx, input.now, input.restaurant_id, receipt::kDocumentPrecheck,
                        receipt::kSourcePrecheckReprint, input.precheck_id, input.command_id, input.section_id);
}

Status Service::EnqueueCheckReprint(const Context& ctx, const CheckReprintPrintInput& input) {
  return EnqueueReprint(ctx, input.now, input.restaurant_id, receipt::kDocumentCheckNonfiscal,
                        receipt::kSourceCheckReprint, input.check_id, input.command_id, input.sales_point_id);
}

// Enqueues the check first, then one job per ticket. Ticket ids {"t1", " ", "t2"} give three jobs:
// the check, t1 and t2. The first error ends the loop, so later tickets are not enqueued.
Status Service::EnqueueForClosedCheck(const Context& ctx, const PrintInput& input) {
  if (IsBlank(input.restaurant_id) || IsBlank(input.check_id)) {
    return Invalid("restaurant_id and check_id are required for print enqueue");
  }
  // Read once, so the check and its tickets carry the same creation time.
  const TimePoint now = NowOr(input.now);
  if (Status st = Enqueue(ctx, now, input.restaurant_id, receipt::kDocumentCheckNonfiscal, receipt::kSourceCheck,
                          input.check_id, input.sales_point_id);
      !st) {
    return st;
  }
  for (const std::string& ticket_id : input.ticket_ids) {
    // A blank id is passed over rather than refused, so it does not stop the tickets after it.
    if (IsBlank(ticket_id)) continue;
    if (Status st = Enqueue(ctx, now, input.restaurant_id, receipt::kDocumentTicket, receipt::kSourceTicket,
                            ticket_id, input.sales_point_id);
        !st) {
      return st;
    }
  }
  return {};
}

Status Service::EnqueueTicketReprint(const Context& ctx, const TicketReprintPrintInput& input) {
  return EnqueueReprint(ctx, input.now, input.restaurant_id, receipt::kDocumentTicket, receipt::kSourceTicketReprint,
                        input.ticket_id, input.command_id, input.sales_point_id);
}

// Reports go by restaurant, so the empty scope passed below leaves the job's scope id unset.
Status Service::EnqueueCashSessionReport(const Context& ctx, const CashSessionReportPrintInput& input) {
  if (IsBlank(input.restaurant_id) || IsBlank(input.cash_session_id)) {
    return Invalid("restaurant_id and cash_session_id are required for report print enqueue");
  }
  return Enqueue(ctx, NowOr(input.now), input.restaurant_id, receipt::kDocumentReport, receipt::kSourceCashSession,
                 input.cash_session_id, {});
}

// Shared path of the precheck, check and ticket reprints. Both ids are required because together
// they form the job's source id.
Status Service::EnqueueReprint(const Context& ctx, TimePoint now, std::string_view restaurant_id,
                               std::string_view document_type, std::string_view source_kind,
                               std::string_view document_id, std::string_view command_id,
                               std::string_view scope_id) {
  // The restaurant id is left to the store's validation of the job.
  if (IsBlank(document_id) || IsBlank(command_id)) return Invalid("reprint source id and command id are required");
  // Document " c1 " and command "k7" give "c1|k7". Another command for the same document gives a
  // different source id, while a repeat of the same command gives the same one. Code that needs
  // the document's id has to take the part before the separator.
  const std::string source_id = std::string(TrimSpace(document_id)) + "|" + std::string(TrimSpace(command_id));
  return Enqueue(ctx, now, restaurant_id, document_type, source_kind, source_id, scope_id);
}

// Common end of every entry point. It reads the routes before writing anything, so an unsupported
// type or a failed route read returns an error and leaves no job behind.
Status Service::Enqueue(const Context& ctx, TimePoint now, std::string_view restaurant_id,
                        std::string_view document_type, std::string_view source_kind, std::string_view source_id,
                        std::string_view scope_id) {
  // Checked before an id is generated. The scope type found here is used just for logging;
  // RoutesForJob works it out again from the job.
  auto scope_type = RouteScopeType(document_type);
  if (!scope_type) return std::unexpected(scope_type.error());

  receipt::PrintJob job;
  job.id = ids_.NewID();
  job.restaurant_id = std::string(TrimSpace(restaurant_id));
  job.document_type = std::string(document_type);
  // A blank scope stays unset instead of becoming an empty string, so the route lookup can tell
  // "no scope" from a scope id.
  if (!IsBlank(scope_id)) job.scope_id = std::string(TrimSpace(scope_id));
  job.source_kind = std::string(source_kind);
  job.source_id = std::string(TrimSpace(source_id));
  job.status = std::string(receipt::kPrintStatusPending);
  job.attempts = 0;
  job.max_attempts = max_attempts_;
  job.printer_class = std::string(receipt::kPrinterClassGeneric);
  job.created_at = now;
  job.updated_at = now;

  // Masked once and reused by the log entries below; the job itself keeps the full ids.
  const std::string restaurant = logging::MaskID(job.restaurant_id);
  const std::string source = logging::MaskID(job.source_id);
  const std::string scope = logging::MaskID(job.scope_id.value_or(""));
  logging::LogData(nullptr, logging::Level::kDebug, "print job enqueue requested",
                   Fields("print_job.enqueue", "attempt", "print_job", job.id, "write"),
                   {{"restaurant_id", restaurant},
                    {"document_type", job.document_type},
                    {"source_kind", job.source_kind},
                    {"source_id", source},
                    {"scope_type", *scope_type},
                    {"scope_id", scope}});

  logging::LogData(nullptr, logging::Level::kTrace, "print routes read requested",
                   Fields("print_routes.read", "attempt", "print_routes", "", "read"),
                   {{"restaurant_id", restaurant},
                    {"document_type", job.document_type},
                    {"scope_type", *scope_type},
                    {"scope_id", scope}});
  // A failed read and an empty result differ: the first goes back to the caller as an error, the
  // second is stored as a failed job below.
  auto routes = RoutesForJob(ctx, job);
  if (!routes) return std::unexpected(routes.error());
  logging::LogData(nullptr, logging::Level::kDebug, "print routes read",
                   Fields("print_routes.read", "success", "print_routes", "", "read"),
                   {{"restaurant_id", restaurant}, {"document_type", job.document_type}, {"route_count", routes->size()}});

  if (routes->empty()) {
    // Not an error: the sale goes on, and the failed job waits for an
    // operator's retry once a route exists.
    job.status = std::string(receipt::kPrintStatusFailed);
    job.last_error = std::string(kRoutingNotConfigured);
    // Stored without targets, so the print processing, which claims targets, finds nothing to send
    // for it. Only a store error reaches the caller.
    if (Status st = repo_.jobs.EnqueuePrintJobWithTargets(ctx, job, {}); !st) return st;
    logging::LogData(nullptr, logging::Level::kWarn, "print job saved without routes",
                     Fields("print_job.save", "rejected", "print_job", job.id, "write", kRoutingNotConfigured),
                     {{"document_type", job.document_type},
                      {"source_kind", job.source_kind},
                      {"source_id", source},
                      {"status", job.status}});
    return {};
  }

  std::vector<receipt::PrintJobTarget> targets = TargetsForRoutes(job, *routes, now);
  // Without a job id the store attaches each target to the job it holds for
  // the document: this one, or the one a repeated first print finds stored
  // (whose targets for the same printers it keeps). A target naming this
  // job's id would point at a job that was never stored.
  for (receipt::PrintJobTarget& t : targets) t.print_job_id.clear();
  // Job and targets go in together, so the store can match them up itself, which the cleared job
  // ids rely on.
  if (Status st = repo_.jobs.EnqueuePrintJobWithTargets(ctx, job, targets); !st) return st;
  logging::LogData(nullptr, logging::Level::kDebug, "print job saved with targets",
                   Fields("print_job.save", "success", "print_job", job.id, "write"),
                   {{"document_type", job.document_type},
                    {"source_kind", job.source_kind},
                    {"source_id", source},
                    {"status", job.status},
                    {"target_count", targets.size()}});
  return {};
}

// Needs just the job's restaurant, document type and scope id, and derives the scope type from the
// document type, so the two cannot disagree.
Result<std::vector<receipt::PrintRoute>> Service::RoutesForJob(const Context& ctx, const receipt::PrintJob& job) {
  auto scope_type = RouteScopeType(job.document_type);
  if (!scope_type) return std::unexpected(scope_type.error());
  return repo_.routes.ListActivePrintRoutes(ctx, job.restaurant_id, *scope_type, job.scope_id);
}

// Makes one pending target per route, in route order, without merging: three routes give three
// targets, even if two name the same printer.
std::vector<receipt::PrintJobTarget> Service::TargetsForRoutes(const receipt::PrintJob& job,
                                                               const std::vector<receipt::PrintRoute>& routes,
                                                               TimePoint now) const {
  std::vector<receipt::PrintJobTarget> targets;
  targets.reserve(routes.size());
  for (const receipt::PrintRoute& route : routes) {
    receipt::PrintJobTarget t;
    t.id = ids_.NewID();
    // Filled in here, but Enqueue clears it again before the targets are stored.
    t.print_job_id = job.id;
    t.restaurant_id = job.restaurant_id;
    t.printer_id = route.printer_id;
    // Taken from the route, not the job, so the target records the scope of the route that
    // produced it.
    t.scope_type = route.scope_type;
    t.scope_id = route.scope_id;
    // Carried over because the store works out the job's status from its required targets.
    t.is_required = route.is_required;
    t.status = std::string(receipt::kPrintStatusPending);
    t.attempts = 0;
    // The limit applies to each target separately, so a printer that keeps failing does not use up
    // the attempts of another.
    t.max_attempts = max_attempts_;
    t.created_at = now;
    t.updated_at = now;
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace tarvos::pos::app::print
