// The operator side of the print queue: reading jobs and retrying a whole job
// or one of its targets, each behind the operator gate and scoped to the
// operator's restaurant. The retries leave their transactions to the store.
#include <string>
#include <utility>

#include "tarvos/internal/pos/app/print/service.h"
#include "tarvos/internal/pos/app/print/log_fields.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::print {

namespace domain = ::tarvos::pos::domain;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using shared::Audit;
using shared::MaybeError;

namespace {

using shared::ErrorOf;

// The operator employee's restaurant. The origins that pass the gate without
// an operator are refused: there is no restaurant to scope them to, and a
// blank one would lift the list's restaurant filter.
Result<std::string> OperatorRestaurant(const Context& ctx, ::tarvos::pos::ports::StaffRepository& staff,
                                       const shared::CommandMeta& meta, std::string_view permission) {
  // The result has two layers: an error when the gate refuses the session or the permission, and
  // inside a success an operator that may be absent. Both have to be checked before the employee
  // is read.
  auto op = shared::EnsureOperatorSession(ctx, staff, meta, {std::string(permission)});
  if (!op) return std::unexpected(op.error());
  if (!*op) return std::unexpected(domain::Errorf(domain::ErrForbidden, "operator session is required"));
  std::string restaurant(TrimSpace((*op)->employee.restaurant_id));
  // Callers rely on a returned name being trimmed and never empty, so a blank or all-space
  // restaurant is refused here.
  if (restaurant.empty()) return std::unexpected(domain::Errorf(domain::ErrForbidden, "operator restaurant is required"));
  return restaurant;
}

// Run after a job is read and before anything is done with it, because the job lookup itself takes
// no restaurant.
Status InOperatorRestaurant(const receipt::PrintJob& job, std::string_view restaurant_id) {
  // Only the job's side is trimmed, since restaurant_id comes already trimmed from
  // OperatorRestaurant. As that value is never empty, a job with a blank restaurant matches no
  // operator.
  if (TrimSpace(job.restaurant_id) != restaurant_id) {
    return std::unexpected(domain::Errorf(domain::ErrForbidden, "print job is outside operator restaurant"));
  }
  return {};
}

}  // namespace

// The gate comes before the lookup, so an employee without the status permission gets the same
// refusal whether or not the job exists. Targets are read only once the job is known to belong to
// the operator's restaurant.
Result<receipt::PrintJob> Service::GetPrintJobAsOperator(const Context& ctx, std::string_view print_job_id,
                                                         const shared::CommandMeta& meta) {
  auto restaurant = OperatorRestaurant(ctx, repo_.staff, meta, kPermissionPrintStatus);
  if (!restaurant) return std::unexpected(restaurant.error());
  auto job = repo_.jobs.GetPrintJob(ctx, TrimSpace(print_job_id));
  if (!job) return job;
  if (Status in = InOperatorRestaurant(*job, *restaurant); !in) return std::unexpected(in.error());
  auto targets = repo_.jobs.ListPrintJobTargets(ctx, job->id);
  if (!targets) return std::unexpected(targets.error());
  job->targets = std::move(*targets);
  return job;
}

// Needs the same status permission as the single read, but returns the jobs as the store lists
// them, without attaching targets. The limit is passed on unchanged.
Result<std::vector<receipt::PrintJob>> Service::ListPrintJobsAsOperator(const Context& ctx,
                                                                        const shared::CommandMeta& meta,
                                                                        receipt::PrintJobListQuery query) {
  auto restaurant = OperatorRestaurant(ctx, repo_.staff, meta, kPermissionPrintStatus);
  if (!restaurant) return std::unexpected(restaurant.error());
  // Whatever the caller put there, an operator sees only their restaurant.
  query.restaurant_id = std::move(*restaurant);
  return repo_.jobs.ListPrintJobs(ctx, query);
}

// The order is gate, read, restaurant check, fresh routes, new targets, reset. Nothing is written
// to the queue before the last of these, so a refusal on the way leaves the job and its targets as
// they were.
Result<receipt::PrintJob> Service::RetryPrintJobAsOperator(const Context& ctx, std::string_view print_job_id,
                                                           const shared::CommandMeta& meta) {
  const std::string job_id(TrimSpace(print_job_id));
  const Audit audit{std::string(kEdgePrintOperation), "print_job.retry", "print_job", job_id, "write", meta};
  // Keeps each early exit paired with an outcome line that closes the attempt logged below. The
  // audit call must stay ahead of the move, which leaves err unusable.
  auto fail = [&](std::string_view line, ::platform::Error err) -> Result<receipt::PrintJob> {
    shared::AuditOutcome(line, {}, audit, err);
    return std::unexpected(std::move(err));
  };
  // Logged before the gate so that a denied retry leaves a trace too.
  shared::AuditAttempt("print job retry requested", {}, audit);
  auto restaurant = OperatorRestaurant(ctx, repo_.staff, meta, kPermissionPrintRetry);
  if (!restaurant) return fail("print job retry denied", restaurant.error());
  auto job = repo_.jobs.GetPrintJob(ctx, job_id);
  if (!job) return fail("print job retry failed", job.error());
  if (Status in = InOperatorRestaurant(*job, *restaurant); !in) return fail("print job retry denied", in.error());

  // A single clock reading goes to both the new targets and the reset, so the two carry the same
  // time.
  const TimePoint now = clock_.Now();
  // The routes as they are now, not those of the first enqueue: a retry is
  // how an operator sends a job to a printer added since.
  auto routes = RoutesForJob(ctx, *job);
  if (!routes) return fail("print job retry failed", routes.error());
  // An empty list is passed on rather than refused here: the store then keeps the job as failed
  // with a routing error instead of leaving it pending.
  const std::vector<receipt::PrintJobTarget> targets = TargetsForRoutes(*job, *routes, now);
  auto reset = repo_.jobs.ResetPrintJobForRetryWithTargets(ctx, job->id, targets, now);
  // One call reports success and failure alike, told apart by ErrorOf(reset). The fields come from
  // the job read earlier, which is still there when the reset returned an error.
  shared::AuditLifecycleOutcome("print job retry completed",
                                {{"document_type", job->document_type},
                                 {"source_kind", job->source_kind},
                                 {"source_id", MaskID(job->source_id)},
                                 {"target_count", targets.size()}},
                                audit, ErrorOf(reset));
  return reset;
}

// Leaves the job's other targets and the routes alone, unlike the whole-job retry. The restaurant
// check is made on the job, as the target is known here only by its id.
Result<receipt::PrintJob> Service::RetryPrintJobTargetAsOperator(const Context& ctx, std::string_view print_job_id,
                                                                 std::string_view target_id,
                                                                 const shared::CommandMeta& meta) {
  const std::string job_id(TrimSpace(print_job_id));
  const std::string target(TrimSpace(target_id));
  const Audit audit{std::string(kEdgePrintOperation), "print_job_target.retry", "print_job_target", target, "write", meta};
  // The audit's object is the target, so the job it hangs on has to be named in the attributes of
  // each line.
  const shared::Attrs attrs = {{"print_job_id", MaskID(job_id)}};
  auto fail = [&](std::string_view line, ::platform::Error err) -> Result<receipt::PrintJob> {
    shared::AuditOutcome(line, attrs, audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("print job target retry requested", attrs, audit);
  auto restaurant = OperatorRestaurant(ctx, repo_.staff, meta, kPermissionPrintRetry);
  if (!restaurant) return fail("print job target retry denied", restaurant.error());
  auto job = repo_.jobs.GetPrintJob(ctx, job_id);
  if (!job) return fail("print job target retry failed", job.error());
  if (Status in = InOperatorRestaurant(*job, *restaurant); !in) {
    return fail("print job target retry denied", in.error());
  }

  // The job id goes along with the target id so that a target of some other job is not found,
  // rather than retried under a job that passed the restaurant check.
  auto retried = repo_.jobs.RetryPrintJobTarget(ctx, job->id, target, clock_.Now());
  if (retried) {
    // The caller gets the whole job back, so the targets are read again after the retry. If that
    // read fails its error replaces the result, and no job with a missing target list is returned.
    auto targets = repo_.jobs.ListPrintJobTargets(ctx, job->id);
    if (targets) {
      retried->targets = std::move(*targets);
    } else {
      retried = std::unexpected(targets.error());
    }
  }
  shared::Attrs done = attrs;
  // The targets may be touched only on success, so a failed retry reports a count of 0. size_t{0}
  // gives both branches the same type.
  done.emplace_back("target_count", retried ? retried->targets.size() : size_t{0});
  shared::AuditLifecycleOutcome("print job target retry completed", std::move(done), audit, ErrorOf(retried));
  return retried;
}

}  // namespace tarvos::pos::app::print
