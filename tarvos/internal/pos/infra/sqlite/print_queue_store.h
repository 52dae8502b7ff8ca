// The print queue area of the store: jobs (one per document and source) and
// their per-printer targets, the worker's claim and marks, the operator's
// retries, and the roll-up that keeps a job's status in step with its
// required targets. The claim, the marks, the reset and the retry open a
// transaction of their own on the handle; everything else joins the caller's.
// Stateless beyond the handle; thread-safe as the handle is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/printing.h"

namespace tarvos::pos::infra::sqlite {

// The stored form of a delivery error: the trimmed text when it is a
// "PRINT_" code of A-Z, 0-9 and "_" of at most 500 bytes, else
// "PRINT_DELIVERY_FAILED". Free text never reaches the table.
std::string SafePrintError(std::string_view error);

class PrintQueueStore : public ports::PrintQueueRepository, protected StoreBase {
 public:
  explicit PrintQueueStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Status EnqueuePrintJobWithTargets(const Context& ctx, const domain::receipt::PrintJob& job,
                                                const std::vector<domain::receipt::PrintJobTarget>& targets) override;
  ::platform::Result<domain::receipt::PrintJob> GetPrintJob(const Context& ctx, std::string_view id) override;
  ::platform::Result<std::vector<domain::receipt::PrintJob>> ListPrintJobs(
      const Context& ctx, const domain::receipt::PrintJobListQuery& query) override;
  ::platform::Result<std::vector<domain::receipt::PrintJobTarget>> ListPrintJobTargets(
      const Context& ctx, std::string_view job_id) override;
  ::platform::Result<std::vector<domain::receipt::PrintJobTarget>> ListPrintJobTargetsForCheck(
      const Context& ctx, std::string_view check_id) override;
  ::platform::Result<ports::ClaimedPrintJobTarget> ClaimDuePrintJobTarget(const Context& ctx,
                                                                          std::string_view worker_id,
                                                                          TimePoint now) override;
  ::platform::Status MarkPrintJobTargetSucceeded(const Context& ctx, std::string_view target_id, int attempts,
                                                 TimePoint now) override;
  ::platform::Status MarkPrintJobTargetFailedAttempt(const Context& ctx, std::string_view target_id, int attempts,
                                                     std::string_view status,
                                                     const std::optional<TimePoint>& next_attempt_at,
                                                     std::string_view error, TimePoint now) override;
  ::platform::Result<domain::receipt::PrintJob> ResetPrintJobForRetryWithTargets(
      const Context& ctx, std::string_view job_id, const std::vector<domain::receipt::PrintJobTarget>& targets,
      TimePoint now) override;
  ::platform::Result<domain::receipt::PrintJob> RetryPrintJobTarget(const Context& ctx, std::string_view job_id,
                                                                    std::string_view target_id,
                                                                    TimePoint now) override;
  ::platform::Result<int> ReleasePrintJobTargetsLockedBy(const Context& ctx, std::string_view worker_id,
                                                         TimePoint now) override;
  ::platform::Status SetPrintJobTargetReasonCode(const Context& ctx, std::string_view target_id,
                                                 const std::optional<std::string>& reason_code,
                                                 TimePoint now) override;
  ::platform::Status SetPrintJobTargetDispatchedAt(const Context& ctx, std::string_view target_id,
                                                   TimePoint dispatched_at, TimePoint now) override;

 private:
  // One transaction for fn: the caller's when ctx carries one (waiting for a
  // transaction of its own would wait for the connection the caller holds),
  // else its own. The print route store does the same.
  ::platform::Status InOwnTx(const Context& ctx, const ::tarvos::platform::tx::TxFunc& fn);
  ::platform::Status AggregatePrintJobStatus(const Context& ctx, std::string_view job_id, TimePoint now);
  ::platform::Status InsertTarget(const Context& ctx, std::string_view sql,
                                  const domain::receipt::PrintJobTarget& target, std::string_view job_id);
  ::platform::Result<std::string> TargetJobID(const Context& ctx, std::string_view target_id);
  ::platform::Result<std::vector<domain::receipt::PrintJobTarget>> ListTargets(
      const Context& ctx, std::string_view sql, std::span<const ::platform::sqlite::Arg> args);
};

}  // namespace tarvos::pos::infra::sqlite
