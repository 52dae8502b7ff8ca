/*
 * Carries out the outbox operations by wrapping repository calls in transactions and logging their
 * outcome. The worker methods check their arguments, run one transaction, copy its result out of
 * the lambda, then audit and return it. The operator variants put a permission check and their own
 * audit lines around the plain list, status and retry methods, which neither check permissions nor
 * log. Auditing follows the transaction, so a line reports how the whole transaction ended and not
 * just the repository call.
 */
#include "tarvos/internal/pos/app/shared/outbox_service.h"

#include <algorithm>
#include <unordered_set>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;

namespace {

// The brace list follows the field order of Audit, where the id comes before the direction, unlike
// in the parameters. Both are strings, so swapping them would still compile.
Audit OutboxAudit(std::string action, std::string object, std::string direction, std::string id = "",
                  CommandMeta meta = {}) {
  return Audit{"edge.outbox", std::move(action), std::move(object), std::move(id), std::move(direction),
               std::move(meta)};
}

// Returns the bare unexpected value, so one helper serves methods returning a Status and those
// returning a Result of some type.
std::unexpected<::platform::Error> Invalid(std::string_view detail) {
  return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, detail));
}

}  // namespace

std::chrono::seconds OutboxRetryDelay(int failure) {
  // Clamping keeps the shift between 0 and 5, so a zero or negative count acts as the first
  // failure and a large one cannot overflow.
  int exponent = std::clamp(failure, 1, 6) - 1;
  // Failures 1 to 5 give 60, 120, 240, 480 and 960 seconds. The sixth would give 1920 and is cut
  // to 1800, as is every later one.
  return std::min(std::chrono::seconds(60) * (1 << exponent), std::chrono::seconds(1800));
}

std::string OutboxService::Now() const { return clock::FormatRFC3339(clock_.Now()); }

Result<std::vector<sync::OutboxMessage>> OutboxService::ClaimPendingOutbox(const Context& ctx, int limit,
                                                                           std::string_view worker_id) {
  // The trimmed name is what gets stored as the lease holder. ReleaseProcessingOutbox trims the
  // same way, so both calls use the same name even if the spacing differs.
  std::string worker(TrimSpace(worker_id));
  if (worker.empty()) return Invalid("locked_by is required");
  // Declared outside the lambda because WithinTx hands back only a Status; the rows have to leave
  // by capture.
  std::vector<sync::OutboxMessage> claimed;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto rows = repo_.ClaimPendingOutbox(tx_ctx, limit, worker, Now());
    if (!rows) return std::unexpected(rows.error());
    claimed = std::move(*rows);
    return {};
  });
  Audit audit = OutboxAudit("outbox.claim_pending", "outbox_message", "write");
  Attrs attrs = {{"locked_by", worker}, {"claimed_count", static_cast<int64_t>(claimed.size())}};
  // A successful claim that found nothing goes to trace level, so an idle polling worker does not
  // fill the log. Failures and real claims are logged as outcomes.
  if (!st || !claimed.empty()) {
    AuditOutcome("outbox claim completed", std::move(attrs), audit, ErrorOf(st));
  } else {
    AuditTrace("outbox claim completed", std::move(attrs), audit);
  }
  // The transaction can fail after the lambda has filled the list. The caller then gets the error
  // and not rows whose claim did not last.
  if (!st) return std::unexpected(st.error());
  return claimed;
}

Result<int64_t> OutboxService::ReclaimStaleProcessingOutbox(const Context& ctx, clock::TimePoint cutoff) {
  // Two values count as "not given": the clock's own zero time and a default-constructed time
  // point.
  if (cutoff == clock::kZeroTime || cutoff == clock::TimePoint{}) return Invalid("stale_before is required");
  // Formatted once, so the read and the update below test against the same limit.
  const std::string cutoff_text = clock::FormatRFC3339(cutoff);
  // Nearly every call finds no stale lease; a read says so without waiting
  // for the writer behind the sales.
  auto any = repo_.AnyStaleProcessingOutbox(ctx, cutoff_text);
  if (!any) {
    AuditOutcome("outbox stale reclaim completed", {{"reclaimed_count", int64_t{0}}},
                 OutboxAudit("outbox.reclaim_stale", "outbox_message", "write"), any.error());
    return std::unexpected(any.error());
  }
  // The common case ends here without a transaction and without a log line.
  if (!*any) return 0;
  int64_t count = 0;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto n = repo_.ReclaimStaleProcessingOutbox(tx_ctx, cutoff_text, Now());
    if (!n) return std::unexpected(n.error());
    count = *n;
    return {};
  });
  // The count can still be 0, since the first read ran outside the transaction and the leases may
  // have changed in between. That case is not logged.
  if (!st || count > 0) {
    AuditOutcome("outbox stale reclaim completed", {{"reclaimed_count", count}},
                 OutboxAudit("outbox.reclaim_stale", "outbox_message", "write"), ErrorOf(st));
  }
  if (!st) return std::unexpected(st.error());
  return count;
}

Result<int64_t> OutboxService::ReleaseProcessingOutbox(const Context& ctx, std::string_view worker_id) {
  std::string worker(TrimSpace(worker_id));
  if (worker.empty()) return Invalid("locked_by is required");
  int64_t count = 0;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto n = repo_.ReleaseProcessingOutbox(tx_ctx, worker, Now());
    if (!n) return std::unexpected(n.error());
    count = *n;
    return {};
  });
  // Releasing nothing is a normal result and returns 0 without a log line.
  if (!st || count > 0) {
    AuditOutcome("outbox processing release completed", {{"locked_by", worker}, {"released_count", count}},
                 OutboxAudit("outbox.release_processing", "outbox_message", "write"), ErrorOf(st));
  }
  if (!st) return std::unexpected(st.error());
  return count;
}

Status OutboxService::MarkOutboxSent(const Context& ctx, std::string_view id) {
  Audit audit = OutboxAudit("outbox.mark_sent", "outbox_message", "write", std::string(id));
  // Logged before the id is checked, so a refused request also leaves its attempt in the log.
  AuditAttempt("outbox mark sent requested", {}, audit);
  if (IsBlank(id)) {
    Status refused = Invalid("outbox id is required");
    AuditOutcome("outbox mark sent rejected", {}, audit, ErrorOf(refused));
    return refused;
  }
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) { return repo_.MarkOutboxSent(tx_ctx, id, Now()); });
  AuditLifecycleOutcome("outbox mark sent completed", {{"outbox_status", "sent"}}, audit, ErrorOf(st));
  return st;
}

Status OutboxService::MarkOutboxSentMany(const Context& ctx, const std::vector<std::string>& ids) {
  // All ids are checked before the transaction starts, so one blank id refuses the batch with no
  // row touched. Only that id gets a log line.
  for (const auto& id : ids) {
    if (IsBlank(id)) {
      Status refused = Invalid("outbox id is required");
      AuditOutcome("outbox mark sent rejected", {}, OutboxAudit("outbox.mark_sent", "outbox_message", "write", id),
                   ErrorOf(refused));
      return refused;
    }
  }
  std::string now = Now();
  // Duplicates must count once: for ids a, a, b the repository is expected to report 2 marked
  // rows, not 3. The views point into ids, which outlives the set.
  const size_t distinct = std::unordered_set<std::string_view>(ids.begin(), ids.end()).size();
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto marked = repo_.MarkOutboxSentMany(tx_ctx, ids, now);
    if (!marked) return std::unexpected(marked.error());
    // A row that is not there rolls the whole batch back.
    if (*marked != static_cast<int64_t>(distinct)) return std::unexpected(::platform::Error(domain::ErrNotFound));
    return {};
  });
  // Each id gets its own line, but all share the result of the one transaction: after a rollback,
  // every id is logged with the same error, including those whose rows exist.
  for (const auto& id : ids) {
    AuditLifecycleOutcome("outbox mark sent completed", {{"outbox_status", "sent"}},
                          OutboxAudit("outbox.mark_sent", "outbox_message", "write", id), ErrorOf(st));
  }
  return st;
}

Status OutboxService::MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error) {
  Audit audit = OutboxAudit("outbox.mark_retryable_failure", "outbox_message", "write", std::string(id));
  // Logs only whether an error text was given, not the text itself.
  AuditAttempt("outbox retryable failure requested", {{"reason_provided", !IsBlank(error)}}, audit);
  if (IsBlank(id) || IsBlank(error)) {
    Status refused = Invalid("outbox id and error are required");
    AuditOutcome("outbox retryable failure rejected", {}, audit, ErrorOf(refused));
    return refused;
  }
  // Kept outside the lambda for the audit line; it stays 0 if the row cannot be read.
  int attempts = 0;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Reading the count and writing the failure share one transaction, so the delay is based on
    // the row as this transaction sees it.
    auto row = repo_.GetOutboxByID(tx_ctx, TrimSpace(id));
    if (!row) return std::unexpected(row.error());
    // Counts the failure being recorded now. A row with 2 earlier attempts gives 3, so its next
    // try is due 240 seconds from now.
    attempts = row->attempts + 1;
    // Taken once, so the next attempt time and the update time are measured from the same instant.
    auto now = clock_.Now();
    std::optional<std::string> next = clock::FormatRFC3339(now + OutboxRetryDelay(attempts));
    // The attempt limit is handed to the repository; nothing in this method compares the count
    // with it.
    return repo_.MarkOutboxRetryableFailure(tx_ctx, id, error, next, clock::FormatRFC3339(now), kOutboxMaxAttempts);
  });
  AuditLifecycleOutcome("outbox retryable failure completed",
                        {{"outbox_status", "pending"},
                         {"attempts", static_cast<int64_t>(attempts)},
                         {"max_attempts", static_cast<int64_t>(kOutboxMaxAttempts)}},
                        audit, ErrorOf(st));
  return st;
}

Status OutboxService::SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view reason) {
  Audit audit = OutboxAudit("outbox.suspend", "outbox_message", "write", std::string(id));
  AuditAttempt("outbox suspend requested", {{"reason_provided", !IsBlank(reason)}}, audit);
  // A reason is mandatory, so a message cannot be suspended without one.
  if (IsBlank(id) || IsBlank(reason)) {
    Status refused = Invalid("outbox id and reason are required");
    AuditOutcome("outbox suspend rejected", {}, audit, ErrorOf(refused));
    return refused;
  }
  Status st = tx_.WithinTx(
      ctx, [&](const Context& tx_ctx) { return repo_.SuspendOutboxMessage(tx_ctx, TrimSpace(id), reason, Now()); });
  AuditLifecycleOutcome("outbox suspend completed", {{"outbox_status", "suspended"}}, audit, ErrorOf(st));
  return st;
}

// This read and the two below go straight to the repository with no transaction, audit line or
// permission check. Code acting for an operator should use the AsOperator variants where they
// exist.
Result<sync::SyncStatus> OutboxService::GetSyncStatus(const Context& ctx) { return repo_.GetSyncStatus(ctx); }

Result<int64_t> OutboxService::CountPendingOutbox(const Context& ctx, int64_t up_to) {
  return repo_.CountPendingOutbox(ctx, up_to);
}

Result<std::vector<sync::OutboxMessage>> OutboxService::ListOutbox(const Context& ctx, int limit) {
  return repo_.ListOutbox(ctx, limit);
}

// Does not log or check permissions itself; RetryFailedOutboxAsOperator adds both.
Result<int64_t> OutboxService::RetryFailedOutbox(const Context& ctx) {
  int64_t count = 0;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    auto n = repo_.RetryFailedOutbox(tx_ctx, Now());
    if (!n) return std::unexpected(n.error());
    count = *n;
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return count;
}

Result<std::vector<sync::OutboxMessage>> OutboxService::ListOutboxAsOperator(const Context& ctx, int limit,
                                                                             const CommandMeta& meta) {
  Audit audit = OutboxAudit("outbox.list", "outbox_message", "read", "", meta);
  AuditTrace("outbox list requested", {{"limit", static_cast<int64_t>(limit)}}, audit);
  // Only success or failure of the gate matters here; the operator it returns is unused. Cloud and
  // seed origins therefore pass without holding the permission.
  if (auto gate = EnsureOperatorSession(ctx, staff_, meta, {"pos.sync.view"}); !gate) {
    AuditOutcome("outbox list denied", {}, audit, gate.error());
    return std::unexpected(gate.error());
  }
  auto rows = ListOutbox(ctx, limit);
  // Reached on failure too, where the count is logged as 0 beside the error.
  AuditOutcome("outbox list completed", {{"message_count", static_cast<int64_t>(rows ? rows->size() : 0)}}, audit,
               ErrorOf(rows));
  return rows;
}

Result<sync::SyncStatus> OutboxService::GetSyncStatusAsOperator(const Context& ctx, const CommandMeta& meta) {
  Audit audit = OutboxAudit("sync_status.read", "sync_status", "read", "", meta);
  AuditTrace("sync status read requested", {}, audit);
  if (auto gate = EnsureOperatorSession(ctx, staff_, meta, {"pos.sync.view"}); !gate) {
    AuditOutcome("sync status read denied", {}, audit, gate.error());
    return std::unexpected(gate.error());
  }
  auto status = GetSyncStatus(ctx);
  // Stays empty when the read failed, because there is no status to take the counts from; the line
  // then carries only the error.
  Attrs attrs;
  if (status) {
    attrs = {{"total_count", status->total},         {"pending_count", status->pending},
             {"processing_count", status->processing}, {"failed_count", status->failed},
             {"suspended_count", status->suspended},   {"last_cloud_version", status->last_cloud_version}};
  }
  AuditOutcome("sync status read completed", std::move(attrs), audit, ErrorOf(status));
  return status;
}

Result<int64_t> OutboxService::RetryFailedOutboxAsOperator(const Context& ctx, const CommandMeta& meta) {
  Audit audit = OutboxAudit("outbox.retry_failed", "outbox_message", "write", "", meta);
  AuditAttempt("outbox retry failed requested", {}, audit);
  // Retrying needs a different permission from viewing, so an operator may be able to see the
  // queue but not restart it.
  if (auto gate = EnsureOperatorSession(ctx, staff_, meta, {"pos.sync.retry_failed"}); !gate) {
    AuditOutcome("outbox retry failed denied", {}, audit, gate.error());
    return std::unexpected(gate.error());
  }
  auto count = RetryFailedOutbox(ctx);
  // Unlike the two reads above, this changes the queue, so its success is logged through the
  // lifecycle call, at INFO instead of DEBUG.
  AuditLifecycleOutcome("outbox retry failed completed", {{"retried_count", count ? *count : int64_t{0}}}, audit,
                        ErrorOf(count));
  return count;
}

}  // namespace tarvos::pos::app::shared
