// The print queue: turns Sales' requests to print a document into a stored
// print job with one delivery target per active route of the document's
// scope. Called by the precheck, check, ticket and cash services through
// their enqueue ports. Holds no transaction manager: every write goes
// through the caller's context, so an enqueue joins the caller's
// transaction. Keeps no state; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/app/print/ports.h"
#include "tarvos/internal/pos/app/print/print_inputs.h"
#include "tarvos/internal/pos/domain/receipt/print_job.h"
#include "tarvos/internal/pos/domain/receipt/print_route.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::print {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

// The stores the print queue uses.
struct PrintPorts {
  ::tarvos::pos::ports::PrintQueueRepository& jobs;
  ::tarvos::pos::ports::PrintRouteRepository& routes;
  // The operator gate of the reads and retries.
  ::tarvos::pos::ports::StaffRepository& staff;
};

// Attempts per job and target when the options give none (or one below 1).
inline constexpr int kDefaultMaxAttempts = 3;
// The last error of a job stored without any route to serve it.
inline constexpr std::string_view kRoutingNotConfigured = "PRINT_ROUTING_NOT_CONFIGURED";

class Service final : public CashSessionReportEnqueuer,
                      public TicketReprintEnqueuer,
                      public PrecheckPrintEnqueuer,
                      public CheckReprintEnqueuer,
                      public ClosedCheckPrintEnqueuer {
 public:
  Service(PrintPorts repo, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, int max_attempts = kDefaultMaxAttempts);

  // Each enqueue fails with ErrInvalidOperation, writing nothing, when a
  // required id is blank; with no active route the job is stored "failed"
  // with kRoutingNotConfigured and the call succeeds. The first print of a
  // document is stored once: a repeat finds the stored job and keeps it.
  Status EnqueuePrecheck(const Context& ctx, const PrecheckPrintInput& input) override;
  Status EnqueuePrecheckReprint(const Context& ctx, const PrecheckReprintPrintInput& input) override;
  Status EnqueueCheckReprint(const Context& ctx, const CheckReprintPrintInput& input) override;
  // The check's job, then one "ticket" job per non-blank ticket id in order;
  // the first error ends the loop and leaves the rest to the caller's rollback.
  Status EnqueueForClosedCheck(const Context& ctx, const PrintInput& input) override;
  Status EnqueueTicketReprint(const Context& ctx, const TicketReprintPrintInput& input) override;
  Status EnqueueCashSessionReport(const Context& ctx, const CashSessionReportPrintInput& input) override;

  // Operator reads and retries.
  // Each passes the operator gate with one permission and sees only the jobs
  // of the operator employee's restaurant: a job of another restaurant is
  // ErrForbidden, an origin that needs no operator is ErrForbidden too (it
  // has no restaurant). The retries run in store transactions of their own,
  // so they must be called with a context that carries none.
  static constexpr std::string_view kPermissionPrintStatus = "pos.print.status";
  static constexpr std::string_view kPermissionPrintRetry = "pos.print.retry";
  // The job with its targets, by creation time then id.
  Result<::tarvos::pos::domain::receipt::PrintJob> GetPrintJobAsOperator(const Context& ctx,
                                                                         std::string_view print_job_id,
                                                                         const shared::CommandMeta& meta);
  // The query's restaurant is replaced by the operator's; newest first,
  // without targets, at most the limit when it is 1 to 200, else 100.
  Result<std::vector<::tarvos::pos::domain::receipt::PrintJob>> ListPrintJobsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta, ::tarvos::pos::domain::receipt::PrintJobListQuery query);
  // Replaces every target with one new "pending" target per currently active
  // route and resets the job, a succeeded one included; without targets.
  // With no route left the job is stored "failed" with kRoutingNotConfigured,
  // as an enqueue without routes stores it.
  Result<::tarvos::pos::domain::receipt::PrintJob> RetryPrintJobAsOperator(const Context& ctx,
                                                                           std::string_view print_job_id,
                                                                           const shared::CommandMeta& meta);
  // Resets one target that has not succeeded (ErrInvariantViolation when it
  // has; ErrNotFound when it is not the job's); the job with its targets.
  Result<::tarvos::pos::domain::receipt::PrintJob> RetryPrintJobTargetAsOperator(const Context& ctx,
                                                                                 std::string_view print_job_id,
                                                                                 std::string_view target_id,
                                                                                 const shared::CommandMeta& meta);

 private:
  // A reprint's source id is "<document id>|<command id>", so each reprint
  // request is a job of its own.
  Status EnqueueReprint(const Context& ctx, TimePoint now, std::string_view restaurant_id,
                        std::string_view document_type, std::string_view source_kind, std::string_view document_id,
                        std::string_view command_id, std::string_view scope_id);
  Status Enqueue(const Context& ctx, TimePoint now, std::string_view restaurant_id, std::string_view document_type,
                 std::string_view source_kind, std::string_view source_id, std::string_view scope_id);
  // The active routes serving a job, in the store's order.
  Result<std::vector<::tarvos::pos::domain::receipt::PrintRoute>> RoutesForJob(
      const Context& ctx, const ::tarvos::pos::domain::receipt::PrintJob& job);
  // One new "pending" target of job per route, in the routes' order.
  std::vector<::tarvos::pos::domain::receipt::PrintJobTarget> TargetsForRoutes(
      const ::tarvos::pos::domain::receipt::PrintJob& job,
      const std::vector<::tarvos::pos::domain::receipt::PrintRoute>& routes, TimePoint now) const;
  TimePoint NowOr(TimePoint given) const;

  PrintPorts repo_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  int max_attempts_;
};

}  // namespace tarvos::pos::app::print
