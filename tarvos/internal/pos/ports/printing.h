// Ports of printing: the print queue of jobs and their per-printer targets,
// the print routes with their change audit, receipt printers, their physical
// bindings and the receipt templates.
#pragma once

#include "platform/clock/clock.h"
#include "tarvos/internal/pos/domain/receipt/print_job.h"
#include "tarvos/internal/pos/domain/receipt/print_route.h"
#include "tarvos/internal/pos/domain/receipt/printer.h"
#include "tarvos/internal/pos/domain/receipt/printer_binding.h"
#include "tarvos/internal/pos/domain/receipt/receipt_template.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace receipt = ::tarvos::pos::domain::receipt;
using TimePoint = ::platform::clock::TimePoint;

// What a claim hands the print worker: the target now "processing" and its job.
struct ClaimedPrintJobTarget {
  receipt::PrintJob job;
  receipt::PrintJobTarget target;
};

// The claim, the marks, the reset, the retry and the release each run in one
// transaction: their own, or the caller's when the context carries one. The
// rest run in the caller's transaction. Jobs are read without their targets.
class PrintQueueRepository {
 public:
  virtual ~PrintQueueRepository() = default;
  // A job already stored for the same document and source is kept, and the
  // targets are added to it.
  virtual Status EnqueuePrintJobWithTargets(const Context& ctx, const receipt::PrintJob& job,
                                            const std::vector<receipt::PrintJobTarget>& targets) = 0;
  virtual Result<receipt::PrintJob> GetPrintJob(const Context& ctx, std::string_view id) = 0;
  // Newest first.
  virtual Result<std::vector<receipt::PrintJob>> ListPrintJobs(const Context& ctx,
                                                               const receipt::PrintJobListQuery& query) = 0;
  virtual Result<std::vector<receipt::PrintJobTarget>> ListPrintJobTargets(const Context& ctx,
                                                                           std::string_view job_id) = 0;
  // The targets of the check's own print and of its tickets' prints; reprints
  // are not among them.
  virtual Result<std::vector<receipt::PrintJobTarget>> ListPrintJobTargetsForCheck(const Context& ctx,
                                                                                   std::string_view check_id) = 0;
  // ErrNotFound when nothing is due: the worker's idle poll, not a failure.
  virtual Result<ClaimedPrintJobTarget> ClaimDuePrintJobTarget(const Context& ctx, std::string_view worker_id,
                                                               TimePoint now) = 0;
  virtual Status MarkPrintJobTargetSucceeded(const Context& ctx, std::string_view target_id, int attempts,
                                             TimePoint now) = 0;
  // The error text is stored only as a "PRINT_" code; anything else reads
  // back as the generic delivery failure.
  virtual Status MarkPrintJobTargetFailedAttempt(const Context& ctx, std::string_view target_id, int attempts,
                                                 std::string_view status,
                                                 const std::optional<TimePoint>& next_attempt_at,
                                                 std::string_view error, TimePoint now) = 0;
  // Replaces every target of the job; ErrInvariantViolation for a job that
  // cannot be reset, ErrNotFound for an unknown one. Without targets the job
  // is stored "failed" with PRINT_ROUTING_NOT_CONFIGURED, as an enqueue
  // without routes stores it: a "pending" job without targets would never print.
  virtual Result<receipt::PrintJob> ResetPrintJobForRetryWithTargets(
      const Context& ctx, std::string_view job_id, const std::vector<receipt::PrintJobTarget>& targets,
      TimePoint now) = 0;
  // Puts the targets that worker_id holds "processing" back to "pending",
  // their attempts unchanged, and rolls their jobs up; how many there were.
  virtual Result<int> ReleasePrintJobTargetsLockedBy(const Context& ctx, std::string_view worker_id,
                                                     TimePoint now) = 0;
  // ErrInvariantViolation for a target that already succeeded.
  virtual Result<receipt::PrintJob> RetryPrintJobTarget(const Context& ctx, std::string_view job_id,
                                                        std::string_view target_id, TimePoint now) = 0;
  // Neither setter fails for an unknown target.
  virtual Status SetPrintJobTargetReasonCode(const Context& ctx, std::string_view target_id,
                                             const std::optional<std::string>& reason_code, TimePoint now) = 0;
  virtual Status SetPrintJobTargetDispatchedAt(const Context& ctx, std::string_view target_id,
                                               TimePoint dispatched_at, TimePoint now) = 0;
};

// Each change writes the route and its audit row in a transaction of its own,
// so it must be called with a context that carries none.
class PrintRouteRepository {
 public:
  virtual ~PrintRouteRepository() = default;
  // Active and inactive routes.
  virtual Result<std::vector<receipt::PrintRoute>> ListPrintRoutes(const Context& ctx,
                                                                   std::string_view restaurant_id) = 0;
  // Without a scope id, only the routes of scopes that have none.
  virtual Result<std::vector<receipt::PrintRoute>> ListActivePrintRoutes(
      const Context& ctx, std::string_view restaurant_id, std::string_view scope_type,
      const std::optional<std::string>& scope_id) = 0;
  // An empty actor is stored as none.
  virtual Result<receipt::PrintRoute> CreatePrintRoute(const Context& ctx, const receipt::PrintRoute& route,
                                                       std::string_view audit_id,
                                                       std::string_view actor_employee_id, TimePoint now) = 0;
  virtual Result<receipt::PrintRoute> UpdatePrintRoute(const Context& ctx, const receipt::PrintRoute& route,
                                                       std::string_view audit_id,
                                                       std::string_view actor_employee_id, TimePoint now) = 0;
  // The route stays stored, inactive.
  virtual Result<receipt::PrintRoute> DeactivatePrintRoute(const Context& ctx, std::string_view route_id,
                                                           std::string_view audit_id,
                                                           std::string_view actor_employee_id, TimePoint now) = 0;
};

class PrinterRepository {
 public:
  virtual ~PrinterRepository() = default;
  // Stored with origin "edge"; now becomes the printer's sync time.
  virtual Result<receipt::Printer> CreateEdgeReceiptPrinter(const Context& ctx, const receipt::Printer& printer,
                                                            std::string_view now) = 0;
  // Any origin; ErrNotFound for an unknown id.
  virtual Result<receipt::Printer> UpdateEdgeReceiptPrinter(const Context& ctx, const receipt::Printer& printer,
                                                            std::string_view now) = 0;
  // Active printers of both origins.
  virtual Result<std::vector<receipt::Printer>> ListAllReceiptPrinters(const Context& ctx,
                                                                       std::string_view restaurant_id) = 0;
  virtual Result<receipt::Printer> GetReceiptPrinter(const Context& ctx, std::string_view id) = 0;
  // ErrDuplicateResource while the printer still has a binding.
  virtual Result<receipt::PrinterPhysicalBinding> CreatePrinterPhysicalBinding(
      const Context& ctx, const receipt::PrinterPhysicalBinding& binding) = 0;
  virtual Result<receipt::PrinterPhysicalBinding> GetPrinterPhysicalBinding(const Context& ctx,
                                                                            std::string_view printer_id) = 0;
  // Succeeds when there is no binding.
  virtual Status DeletePrinterPhysicalBinding(const Context& ctx, std::string_view printer_id) = 0;
  // The printer's binding deleted and the given one stored in one
  // transaction: when the new one cannot be stored, the old one stays.
  virtual Result<receipt::PrinterPhysicalBinding> ReplacePrinterPhysicalBinding(
      const Context& ctx, const receipt::PrinterPhysicalBinding& binding) = 0;
  virtual Result<std::vector<receipt::Template>> ListReceiptTemplates(const Context& ctx) = 0;
};

}  // namespace tarvos::pos::ports
