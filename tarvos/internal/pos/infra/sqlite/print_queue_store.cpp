/*
 * Keeps a print queue in SQLite, with one row for a document's job and one row for each delivery
 * of it to a printer, called a target. A worker claims a pending target, which puts it in
 * "processing" under the worker's name, and later marks it succeeded or failed; retry, reset and
 * release bring targets back to "pending". The job row mostly mirrors its targets: after their
 * status changes, one shared UPDATE recomputes it in the same transaction. The claim skips that
 * step, because a target in "processing" still leaves its job "pending". New code that changes a
 * target's status, attempts or error has to run the same roll-up, or the job row goes stale.
 */
#include "tarvos/internal/pos/infra/sqlite/print_queue_store.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::sqlite::Arg;
namespace receipt = ::tarvos::pos::domain::receipt;

// Used whenever the requested limit lies outside 1 to 200. A larger request is not cut down to the
// maximum: 200 is honoured, while 201 and 0 both give 100.
constexpr int kPrintJobDefaultListLimit = 100;
constexpr int kPrintJobMaxListLimit = 200;
constexpr std::size_t kMaxErrorBytes = 500;
constexpr std::string_view kErrorPrefix = "PRINT_";
constexpr std::string_view kDeliveryFailed = "PRINT_DELIVERY_FAILED";

// Column lists in table order: the inserts and the reads share them, and the
// scan functions read exactly this order.
#define JOB_COLUMNS                                                                                     \
  "id, restaurant_id, document_type, scope_id, source_kind, source_id, status, attempts, max_attempts, " \
  "printer_class, last_error, next_attempt_at, locked_by, locked_at, printed_at, created_at, updated_at"

// The order is a contract with InsertTarget, which binds its 20 values by position, and with
// ScanPrintJobTarget. A new column needs a new array size and a matching place in both; the
// placeholders follow the array by themselves.
constexpr std::array<std::string_view, 20> kTargetColumns = {
    "id",         "print_job_id", "restaurant_id", "printer_id", "scope_type",  "scope_id",   "status",
    "attempts",   "max_attempts", "is_required",   "last_error", "next_attempt_at", "locked_by", "locked_at",
    "printed_at", "created_at",   "updated_at",    "reason_code", "dispatched_at",  "expires_at"};

// The target column list, each name qualified by alias.
std::string PrefixPrintJobTargetColumns(std::string_view alias) {
  // The alias is needed where targets are joined to jobs: both tables have id, status and
  // attempts, so bare names would be ambiguous. With alias "t" the result starts "t.id,
  // t.print_job_id, ".
  std::string out;
  for (std::string_view column : kTargetColumns) {
    if (!out.empty()) out += ", ";
    out.append(alias).append(".").append(column);
  }
  return out;
}

const std::string& TargetColumns() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference. C++ makes the initialisation of a local static thread-safe. The statement builders
  // below rely on the same pattern.
  static const std::string columns = [] {
    std::string out;
    for (std::string_view column : kTargetColumns) {
      if (!out.empty()) out += ", ";
      out.append(column);
    }
    return out;
  }();
  return columns;
}

std::string TargetInsert(std::string_view verb) {
  std::string sql = std::string(verb) + " INTO print_job_targets (" + TargetColumns() + ") VALUES (";
  // One placeholder for each column, with no comma before the first; three columns would give "?,
  // ?, ?".
  for (std::size_t i = 0; i < kTargetColumns.size(); ++i) sql += i == 0 ? "?" : ", ?";
  return sql + ")";
}

// For enqueueing: a target that collides with a stored one is skipped, so enqueueing the same
// document again leaves existing targets and their progress alone.
const std::string& InsertTargetOrIgnore() {
  static const std::string sql = TargetInsert("INSERT OR IGNORE");
  return sql;
}
// For the reset, where the old targets have just been deleted and a collision is therefore an
// error, not a repeat.
const std::string& InsertTargetStrict() {
  static const std::string sql = TargetInsert("INSERT");
  return sql;
}
const std::string& ListTargetsOfJob() {
  static const std::string sql = "SELECT " + TargetColumns() +
                                 " FROM print_job_targets WHERE print_job_id = ? ORDER BY created_at ASC, id ASC";
  return sql;
}
// Gathers the targets of a check's own print job and those of the tickets belonging to that check,
// found through ticket_units. Both placeholders take the same check id. Targets come out grouped
// by the age of their job, then by their own age, with the id settling ties.
const std::string& ListTargetsOfCheck() {
  static const std::string sql =
      "SELECT " + PrefixPrintJobTargetColumns("t") +
      " FROM print_job_targets t JOIN print_jobs j ON j.id = t.print_job_id"
      " WHERE (j.document_type = 'check_nonfiscal' AND j.source_kind = 'check' AND j.source_id = ?)"
      " OR (j.document_type = 'ticket' AND j.source_kind = 'ticket'"
      " AND j.source_id IN (SELECT id FROM ticket_units WHERE check_id = ?))"
      " ORDER BY j.created_at ASC, t.created_at ASC, t.id ASC";
  return sql;
}
// Finds the row the claim has just written, using the worker and the time stamp it was locked
// with, since the UPDATE reports only how many rows it changed.
const std::string& ReadClaimedTarget() {
  static const std::string sql = "SELECT " + TargetColumns() +
                                 " FROM print_job_targets WHERE locked_by = ? AND locked_at = ?"
                                 " ORDER BY updated_at DESC LIMIT 1";
  return sql;
}

constexpr std::string_view kInsertJob =
    "INSERT OR IGNORE INTO print_jobs (" JOB_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Looks a job up by document instead of by id, because after an ignored insert the stored job has
// a different id from the one the caller passed.
constexpr std::string_view kStoredJobID = "SELECT id FROM print_jobs WHERE document_type = ? AND source_id = ?";
constexpr std::string_view kGetJob = "SELECT " JOB_COLUMNS " FROM print_jobs WHERE id = ?";
constexpr std::string_view kSelectJobs = "SELECT " JOB_COLUMNS " FROM print_jobs";

// One statement chooses and takes the target, so no other claim can slip in
// between. A printer with a target in "processing" is busy, whatever the job.
constexpr std::string_view kPrintJobClaim =
    "UPDATE print_job_targets SET status = 'processing', locked_by = ?, locked_at = ?, updated_at = ? "
    "WHERE id = (SELECT t.id FROM print_job_targets t WHERE t.status = 'pending' "
    "AND (t.next_attempt_at IS NULL OR t.next_attempt_at <= ?) "
    "AND NOT EXISTS (SELECT 1 FROM print_job_targets p WHERE p.printer_id = t.printer_id "
    "AND p.status = 'processing') "
    "ORDER BY t.printer_id ASC, t.created_at ASC LIMIT 1)";

constexpr std::string_view kTargetJobID = "SELECT print_job_id FROM print_job_targets WHERE id = ?";
// Clears the lock along with the error. Leaving "processing" is what frees the printer, as the
// claim passes over printers that have a target in that state.
constexpr std::string_view kMarkSucceeded =
    "UPDATE print_job_targets SET status = 'succeeded', attempts = ?, last_error = NULL, next_attempt_at = NULL, "
    "locked_by = NULL, locked_at = NULL, printed_at = ?, updated_at = ? WHERE id = ?";
// The caller picks the new status. Only "pending" targets are claimed, so "pending" with a next
// attempt time schedules another try, while "failed" parks the target until a retry or reset.
// printed_at is left as it was.
constexpr std::string_view kMarkFailedAttempt =
    "UPDATE print_job_targets SET status = ?, attempts = ?, last_error = ?, next_attempt_at = ?, "
    "locked_by = NULL, locked_at = NULL, updated_at = ? WHERE id = ?";

// A succeeded job may be reset too, which allows a reprint. A job in any status outside this list
// is left untouched, and the caller tells that case from a missing job with kJobExists.
constexpr std::string_view kResetJob =
    "UPDATE print_jobs SET status = 'pending', attempts = 0, last_error = NULL, next_attempt_at = NULL, "
    "locked_by = NULL, locked_at = NULL, printed_at = NULL, updated_at = ? "
    "WHERE id = ? AND status IN ('pending', 'failed', 'succeeded')";
// Used when a reset brings no targets. The roll-up would leave such a job "pending" with nothing
// to claim, so the failure is written directly.
constexpr std::string_view kFailJobWithoutRoutes =
    "UPDATE print_jobs SET status = 'failed', last_error = 'PRINT_ROUTING_NOT_CONFIGURED', updated_at = ? "
    "WHERE id = ?";
// Attempts and next_attempt_at stay as they are, so a released target keeps its count and is due
// again as before. RETURNING gives one row per target, so a job with two released targets appears
// twice.
constexpr std::string_view kReleaseClaimsOf =
    "UPDATE print_job_targets SET status = 'pending', locked_by = NULL, locked_at = NULL, updated_at = ? "
    "WHERE status = 'processing' AND locked_by = ? RETURNING print_job_id";
constexpr std::string_view kDeleteJobTargets = "DELETE FROM print_job_targets WHERE print_job_id = ?";
constexpr std::string_view kJobExists = "SELECT 1 FROM print_jobs WHERE id = ?";

// Accepts "processing" as well, so a target held by a worker can be put back in the queue.
// Attempts restart at 0 and the next attempt time is cleared, which makes the target due at once.
constexpr std::string_view kRetryTarget =
    "UPDATE print_job_targets SET status = 'pending', attempts = 0, last_error = NULL, next_attempt_at = NULL, "
    "locked_by = NULL, locked_at = NULL, printed_at = NULL, updated_at = ? "
    "WHERE id = ? AND print_job_id = ? AND status IN ('pending', 'failed', 'processing')";
constexpr std::string_view kTargetOfJobExists = "SELECT 1 FROM print_job_targets WHERE id = ? AND print_job_id = ?";

constexpr std::string_view kSetReasonCode = "UPDATE print_job_targets SET reason_code = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kSetDispatchedAt =
    "UPDATE print_job_targets SET dispatched_at = ?, updated_at = ? WHERE id = ?";

// The roll-up: only required targets decide the status. A failed target that
// still has attempts left does not fail the job, but its error shows on it.
#define REQUIRED_TARGETS "FROM print_job_targets t WHERE t.print_job_id = print_jobs.id AND t.is_required = 1"
// Needs both the "failed" status and used-up attempts: 3 of 3 fails the job, 2 of 3 does not.
#define JOB_FAILED \
  "EXISTS (SELECT 1 " REQUIRED_TARGETS " AND t.status = 'failed' AND t.attempts >= t.max_attempts)"
// The first EXISTS matters because "none is unfinished" is also true of an empty set. Without it,
// a job with no required targets would count as succeeded.
#define JOB_SUCCEEDED \
  "(EXISTS (SELECT 1 " REQUIRED_TARGETS ") AND NOT EXISTS (SELECT 1 " REQUIRED_TARGETS " AND t.status <> 'succeeded'))"
// The argument is a quoted column name, since it is joined into the SQL literal. The result is
// NULL when no required target has failed, which is how an old last_error disappears from the job.
#define LATEST_FAILED(column) \
  "(SELECT t." column " " REQUIRED_TARGETS " AND t.status = 'failed' ORDER BY t.updated_at DESC LIMIT 1)"

// With one required target succeeded and another failed at 3 of 3, the job becomes "failed" with
// attempts 3 and that target's error. While neither outcome holds, attempts and printed_at keep
// their stored values. Unlike the status, next_attempt_at also takes optional targets into
// account: it is the earliest time set on any pending one, and MIN passes over NULLs. The first
// placeholder is the print time, the second the update time.
constexpr std::string_view kAggregate =
    "UPDATE print_jobs SET "
    "status = CASE WHEN " JOB_FAILED " THEN 'failed' WHEN " JOB_SUCCEEDED " THEN 'succeeded' ELSE 'pending' END, "
    "attempts = CASE WHEN " JOB_FAILED " THEN " LATEST_FAILED("attempts") " WHEN " JOB_SUCCEEDED
    " THEN (SELECT MAX(t.attempts) " REQUIRED_TARGETS ") ELSE attempts END, "
    "last_error = " LATEST_FAILED("last_error") ", "
    "next_attempt_at = (SELECT MIN(t.next_attempt_at) FROM print_job_targets t "
    "WHERE t.print_job_id = print_jobs.id AND t.status = 'pending'), "
    "locked_by = NULL, locked_at = NULL, "
    "printed_at = CASE WHEN " JOB_FAILED " THEN printed_at WHEN " JOB_SUCCEEDED " THEN ? ELSE printed_at END, "
    "updated_at = ? WHERE id = ?";

#undef LATEST_FAILED
#undef JOB_SUCCEEDED
#undef JOB_FAILED
#undef REQUIRED_TARGETS
#undef JOB_COLUMNS

// Serves both the single-row read and the cursor.
template <class Source>
Status ScanPrintJobRows(const Source& source, receipt::PrintJob& j) {
  // Times are stored as text, so they land in strings first and are parsed only once the whole row
  // has been read. The optional ones are the columns that may be NULL.
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> locked_at;
  std::optional<std::string> printed_at;
  std::string created_at;
  std::string updated_at;
  auto scanned = source.Scan(j.id, j.restaurant_id, j.document_type, j.scope_id, j.source_kind, j.source_id,
                             j.status, j.attempts, j.max_attempts, j.printer_class, j.last_error,
                             next_attempt_at, j.locked_by, locked_at, printed_at, created_at, updated_at);
  if (!scanned) return scanned;
  j.next_attempt_at = TimePtr(next_attempt_at);
  j.locked_at = TimePtr(locked_at);
  j.printed_at = TimePtr(printed_at);
  j.created_at = ParseDBTime(created_at);
  j.updated_at = ParseDBTime(updated_at);
  return {};
}

template <class Source>
Status ScanPrintJobTarget(const Source& source, receipt::PrintJobTarget& t) {
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> locked_at;
  std::optional<std::string> printed_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> dispatched_at;
  std::optional<std::string> expires_at;
  auto scanned = source.Scan(t.id, t.print_job_id, t.restaurant_id, t.printer_id, t.scope_type, t.scope_id,
                             t.status, t.attempts, t.max_attempts, t.is_required, t.last_error, next_attempt_at,
                             t.locked_by, locked_at, printed_at, created_at, updated_at, t.reason_code,
                             dispatched_at, expires_at);
  if (!scanned) return scanned;
  t.next_attempt_at = TimePtr(next_attempt_at);
  t.locked_at = TimePtr(locked_at);
  t.printed_at = TimePtr(printed_at);
  t.created_at = ParseDBTime(created_at);
  t.updated_at = ParseDBTime(updated_at);
  t.dispatched_at = TimePtr(dispatched_at);
  t.expires_at = TimePtr(expires_at);
  return {};
}

// Compares plain byte ranges, so the result does not depend on the locale, and lower-case letters,
// spaces and bytes of multi-byte characters are refused.
bool IsCodeByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::string SafePrintError(std::string_view error) {
  const std::string code(TrimSpace(error));
  // "PRINT_OFFLINE" passes unchanged, while "PRINT_offline", "timeout" and an empty text become
  // the general code. Because of that, a failed attempt stores some error code even when the
  // caller gives no text.
  const bool safe = code.size() >= kErrorPrefix.size() && code.size() <= kMaxErrorBytes &&
                    code.starts_with(kErrorPrefix) && std::ranges::all_of(code, IsCodeByte);
  return safe ? code : std::string(kDeliveryFailed);
}

Status PrintQueueStore::InOwnTx(const Context& ctx, const ::tarvos::platform::tx::TxFunc& fn) {
  ::tarvos::platform::tx::TxManager own(db());
  return own.WithinTx(ctx, fn);
}

Status PrintQueueStore::AggregatePrintJobStatus(const Context& ctx, std::string_view job_id, TimePoint now) {
  // One stamp serves both times, so a job that has just succeeded has equal printed_at and
  // updated_at.
  const std::string stamp = DBTime(now);
  auto done = execer(ctx).Exec(ctx, kAggregate, {stamp, stamp, job_id});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Status PrintQueueStore::InsertTarget(const Context& ctx, std::string_view sql, const receipt::PrintJobTarget& t,
                                     std::string_view job_id) {
  // The job id comes from the parameter and not from t.print_job_id, which lets the callers decide
  // which job the target hangs on.
  auto done = execer(ctx).Exec(
      ctx, sql,
      {t.id, job_id, t.restaurant_id, t.printer_id, t.scope_type, t.scope_id, t.status, t.attempts, t.max_attempts,
       t.is_required, t.last_error, OptionalTime(t.next_attempt_at), t.locked_by, OptionalTime(t.locked_at),
       OptionalTime(t.printed_at), DBTime(t.created_at), DBTime(t.updated_at), t.reason_code,
       OptionalTime(t.dispatched_at), OptionalTime(t.expires_at)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Status PrintQueueStore::EnqueuePrintJobWithTargets(const Context& ctx, const receipt::PrintJob& j,
                                                   const std::vector<receipt::PrintJobTarget>& targets) {
  // Checked before anything is written, so an invalid job leaves no rows behind. No transaction is
  // opened here: the job, its targets and the roll-up form one unit only if the caller's context
  // carries a transaction.
  if (auto valid = j.ValidateForCreate(); !valid) return valid;
  auto inserted = execer(ctx).Exec(
      ctx, kInsertJob,
      {j.id, j.restaurant_id, j.document_type, j.scope_id, j.source_kind, j.source_id, j.status, j.attempts,
       j.max_attempts, j.printer_class, j.last_error, OptionalTime(j.next_attempt_at), j.locked_by,
       OptionalTime(j.locked_at), OptionalTime(j.printed_at), DBTime(j.created_at), DBTime(j.updated_at)});
  if (!inserted) return Fail(NormalizeErr(inserted.error()));
  // The job now stored for the document: this one, or the one enqueued before.
  std::string job_id;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kStoredJobID, {j.document_type, j.source_id}).Scan(job_id);
      !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  for (const receipt::PrintJobTarget& t : targets) {
    // A target without a job id joins the stored job. If the document was first enqueued as job A
    // and now arrives as job B, its blank targets go to A.
    const std::string& target_job = IsBlank(t.print_job_id) ? job_id : t.print_job_id;
    if (auto done = InsertTarget(ctx, InsertTargetOrIgnore(), t, target_job); !done) return done;
  }
  // Without targets there is nothing to roll up, and the stored job keeps its status.
  if (targets.empty()) return {};
  return AggregatePrintJobStatus(ctx, job_id, j.updated_at);
}

Result<receipt::PrintJob> PrintQueueStore::GetPrintJob(const Context& ctx, std::string_view id) {
  receipt::PrintJob j;
  // An id that matches no row surfaces as a failed scan, which NormalizeErr turns into the store's
  // own error.
  if (auto scanned = ScanPrintJobRows(queryer(ctx).QueryRow(ctx, kGetJob, {TrimSpace(id)}), j); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return j;
}

Result<std::vector<receipt::PrintJob>> PrintQueueStore::ListPrintJobs(const Context& ctx,
                                                                     const receipt::PrintJobListQuery& q) {
  std::string where;
  std::vector<Arg> args;
  // Adds a clause and its value together, so the placeholders and args stay in the same order. The
  // clauses are fixed text and the values are bound, never written into the SQL.
  auto filter = [&](std::string_view clause, std::string value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += clause;
    args.emplace_back(std::move(value));
  };
  if (!IsBlank(q.restaurant_id)) filter("restaurant_id = ?", std::string(TrimSpace(q.restaurant_id)));
  // Status and document type are bound as given; only an empty one filters nothing.
  if (!q.status.empty()) filter("status = ?", q.status);
  if (!q.document_type.empty()) filter("document_type = ?", q.document_type);
  // Has to be added after the filters, since LIMIT holds the last placeholder.
  args.emplace_back(q.limit >= 1 && q.limit <= kPrintJobMaxListLimit ? q.limit : kPrintJobDefaultListLimit);
  const std::string sql = std::string(kSelectJobs) + where + " ORDER BY created_at DESC, id DESC LIMIT ? + 0";
  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<receipt::PrintJob> out;
  while (rows->Next()) {
    receipt::PrintJob j;
    if (auto scanned = ScanPrintJobRows(*rows, j); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(j));
  }
  // Next also returns false when reading breaks off, so without this check a partial list would
  // pass for a complete one.
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

Result<std::vector<receipt::PrintJobTarget>> PrintQueueStore::ListTargets(const Context& ctx, std::string_view sql,
                                                                         std::span<const Arg> args) {
  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(NormalizeErr(rows.error()));
  std::vector<receipt::PrintJobTarget> out;
  while (rows->Next()) {
    receipt::PrintJobTarget t;
    if (auto scanned = ScanPrintJobTarget(*rows, t); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(t));
  }
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

Result<std::vector<receipt::PrintJobTarget>> PrintQueueStore::ListPrintJobTargets(const Context& ctx,
                                                                                 std::string_view job_id) {
  const std::array<Arg, 1> args = {TrimSpace(job_id)};
  return ListTargets(ctx, ListTargetsOfJob(), args);
}

Result<std::vector<receipt::PrintJobTarget>> PrintQueueStore::ListPrintJobTargetsForCheck(
    const Context& ctx, std::string_view check_id) {
  const std::string id(TrimSpace(check_id));
  // The statement has two placeholders for the same check, one for its own job and one for its
  // tickets.
  const std::array<Arg, 2> args = {id, id};
  return ListTargets(ctx, ListTargetsOfCheck(), args);
}

Result<ports::ClaimedPrintJobTarget> PrintQueueStore::ClaimDuePrintJobTarget(const Context& ctx,
                                                                            std::string_view worker_id,
                                                                            TimePoint now) {
  // Suppose printer A has a target in "processing" and printer B has two due ones. A's pending
  // targets are passed over and B's older one is taken. Among several free printers, the lowest
  // printer id goes first. Due times are compared as stored text, which works as long as DBTime's
  // output sorts in time order.
  const std::string worker(TrimSpace(worker_id));
  const std::string stamp = DBTime(now);
  ports::ClaimedPrintJobTarget claimed;
  auto done = InOwnTx(ctx, [&](const Context& tx) -> Status {
    auto changed = execer(tx).Exec(tx, kPrintJobClaim, {worker, stamp, stamp, stamp});
    if (!changed) return Fail(NormalizeErr(changed.error()));
    // Nothing due, or only busy printers: this is the ordinary answer to an idle worker, reported
    // as "not found" and not as an empty claim.
    if (*changed == 0) return Fail(domain::ErrNotFound);
    const std::array<Arg, 2> lease = {worker, stamp};
    auto row = queryer(tx).QueryRowContext(tx, ReadClaimedTarget(), lease);
    if (auto scanned = ScanPrintJobTarget(row, claimed.target); !scanned) return Fail(NormalizeErr(scanned.error()));
    // Read through the transaction's context, so it sees the same state as the claim. A failure
    // here fails the transaction, so the target is not left locked for a worker that never
    // received it.
    auto job = GetPrintJob(tx, claimed.target.print_job_id);
    if (!job) return Fail(job.error());
    claimed.job = std::move(*job);
    return {};
  });
  if (!done) return Fail(done.error());
  return claimed;
}

Result<std::string> PrintQueueStore::TargetJobID(const Context& ctx, std::string_view target_id) {
  // Doubles as an existence check. An unknown target ends the mark here; otherwise its UPDATE
  // would change no rows and still look like a success. Callers pass an id that is already
  // trimmed.
  std::string job_id;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kTargetJobID, {target_id}).Scan(job_id); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return job_id;
}

Status PrintQueueStore::MarkPrintJobTargetSucceeded(const Context& ctx, std::string_view target_id, int attempts,
                                                    TimePoint now) {
  const std::string id(TrimSpace(target_id));
  const std::string stamp = DBTime(now);
  // The mark and the roll-up share a transaction, so readers do not find a succeeded target beside
  // a job that has not caught up.
  return InOwnTx(ctx, [&](const Context& tx) -> Status {
    auto job_id = TargetJobID(tx, id);
    if (!job_id) return Fail(job_id.error());
    auto done = execer(tx).Exec(tx, kMarkSucceeded, {attempts, stamp, stamp, id});
    if (!done) return Fail(NormalizeErr(done.error()));
    return AggregatePrintJobStatus(tx, *job_id, now);
  });
}

Status PrintQueueStore::MarkPrintJobTargetFailedAttempt(const Context& ctx, std::string_view target_id, int attempts,
                                                        std::string_view status,
                                                        const std::optional<TimePoint>& next_attempt_at,
                                                        std::string_view error, TimePoint now) {
  const std::string id(TrimSpace(target_id));
  return InOwnTx(ctx, [&](const Context& tx) -> Status {
    auto job_id = TargetJobID(tx, id);
    if (!job_id) return Fail(job_id.error());
    // Take a required target with three attempts at most. Marked "pending" after attempt 2, it
    // keeps the error on its own row, and the job stays "pending" without showing it, as the
    // roll-up reads errors from "failed" targets only. Marked "failed" after attempt 3, it fails
    // the job and its error appears there.
    auto done = execer(tx).Exec(
        tx, kMarkFailedAttempt,
        {status, attempts, SafePrintError(error), OptionalTime(next_attempt_at), DBTime(now), id});
    if (!done) return Fail(NormalizeErr(done.error()));
    return AggregatePrintJobStatus(tx, *job_id, now);
  });
}

Result<receipt::PrintJob> PrintQueueStore::ResetPrintJobForRetryWithTargets(
    const Context& ctx, std::string_view job_id, const std::vector<receipt::PrintJobTarget>& targets,
    TimePoint now) {
  const std::string id(TrimSpace(job_id));
  receipt::PrintJob reset;
  auto done = InOwnTx(ctx, [&](const Context& tx) -> Status {
    auto changed = execer(tx).Exec(tx, kResetJob, {DBTime(now), id});
    if (!changed) return Fail(NormalizeErr(changed.error()));
    // No row changed for one of two reasons: the job does not exist, which the probe reports
    // through its failed scan, or its status does not allow a reset.
    if (*changed == 0) {
      int one = 0;
      if (auto found = queryer(tx).QueryRow(tx, kJobExists, {id}).Scan(one); !found) {
        return Fail(NormalizeErr(found.error()));
      }
      return Fail(domain::ErrInvariantViolation);
    }
    // The old targets go first, so the new ones may reuse their ids. Their attempts and errors go
    // with them.
    if (auto deleted = execer(tx).Exec(tx, kDeleteJobTargets, {id}); !deleted) {
      return Fail(NormalizeErr(deleted.error()));
    }
    // A plain insert: a colliding target fails the whole reset.
    for (const receipt::PrintJobTarget& t : targets) {
      // Every new target is tied to the job being reset, whatever print_job_id it carries;
      // enqueueing, in contrast, respects an id that is set.
      if (auto inserted = InsertTarget(tx, InsertTargetStrict(), t, id); !inserted) return inserted;
    }
    if (!targets.empty()) {
      if (auto rolled = AggregatePrintJobStatus(tx, id, now); !rolled) return rolled;
    } else if (auto failed = execer(tx).Exec(tx, kFailJobWithoutRoutes, {DBTime(now), id}); !failed) {
      return Fail(NormalizeErr(failed.error()));
    }
    auto job = GetPrintJob(tx, id);
    if (!job) return Fail(job.error());
    reset = std::move(*job);
    return {};
  });
  if (!done) return Fail(done.error());
  return reset;
}

Result<receipt::PrintJob> PrintQueueStore::RetryPrintJobTarget(const Context& ctx, std::string_view job_id,
                                                               std::string_view target_id, TimePoint now) {
  const std::string job(TrimSpace(job_id));
  const std::string target(TrimSpace(target_id));
  receipt::PrintJob retried;
  auto done = InOwnTx(ctx, [&](const Context& tx) -> Status {
    // Matching on both ids keeps a target from being retried through a job it does not belong to;
    // such a pair is reported like a missing target.
    auto changed = execer(tx).Exec(tx, kRetryTarget, {DBTime(now), target, job});
    if (!changed) return Fail(NormalizeErr(changed.error()));
    if (*changed == 0) {
      // Present but untouched means it already succeeded.
      int one = 0;
      if (auto found = queryer(tx).QueryRow(tx, kTargetOfJobExists, {target, job}).Scan(one); !found) {
        return Fail(NormalizeErr(found.error()));
      }
      return Fail(domain::ErrInvariantViolation);
    }
    // Brings a failed job back to "pending" if this was its only exhausted required target;
    // another one would keep it "failed". The job's attempts keep their old value until it next
    // succeeds or fails, even though the target restarts at 0.
    if (auto rolled = AggregatePrintJobStatus(tx, job, now); !rolled) return rolled;
    auto read = GetPrintJob(tx, job);
    if (!read) return Fail(read.error());
    retried = std::move(*read);
    return {};
  });
  if (!done) return Fail(done.error());
  return retried;
}

Result<int> PrintQueueStore::ReleasePrintJobTargetsLockedBy(const Context& ctx, std::string_view worker_id,
                                                            TimePoint now) {
  const std::string worker(TrimSpace(worker_id));
  int released = 0;
  auto done = InOwnTx(ctx, [&](const Context& tx) -> Status {
    // A set, so each affected job is rolled up once. With three targets released from two jobs,
    // the method returns 3 and runs two roll-ups.
    std::set<std::string> jobs;
    auto rows = queryer(tx).Query(tx, kReleaseClaimsOf, {DBTime(now), worker});
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      std::string job_id;
      if (auto scanned = rows->Scan(job_id); !scanned) return Fail(NormalizeErr(scanned.error()));
      jobs.insert(std::move(job_id));
      released++;
    }
    if (auto ended = rows->Err(); !ended) return Fail(NormalizeErr(ended.error()));
    // Ends the UPDATE's cursor before the roll-ups write to the same tables. The job ids were
    // collected first for this reason.
    rows->Close();
    for (const std::string& job_id : jobs) {
      if (auto rolled = AggregatePrintJobStatus(tx, job_id, now); !rolled) return rolled;
    }
    return {};
  });
  if (!done) return Fail(done.error());
  return released;
}

Status PrintQueueStore::SetPrintJobTargetReasonCode(const Context& ctx, std::string_view target_id,
                                                    const std::optional<std::string>& reason_code, TimePoint now) {
  // No roll-up follows, because the job row takes nothing from the reason code. The number of
  // changed rows is not looked at, so an id that matches no target also returns success.
  auto done = execer(ctx).Exec(ctx, kSetReasonCode, {reason_code, DBTime(now), TrimSpace(target_id)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Status PrintQueueStore::SetPrintJobTargetDispatchedAt(const Context& ctx, std::string_view target_id,
                                                      TimePoint dispatched_at, TimePoint now) {
  // Records only the time; the status and the lock stay as they are, so the target still counts as
  // in progress until it is marked, retried or released.
  auto done = execer(ctx).Exec(ctx, kSetDispatchedAt, {DBTime(dispatched_at), DBTime(now), TrimSpace(target_id)});
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
