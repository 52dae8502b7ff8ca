// The archive apply: the plan that checks an archive against the rows
// eligible now and the node's open business, and deletes the archived rows
// when every check passes; and the readiness report of the same evaluation,
// which never deletes. The evaluation reads the store outside a transaction;
// the store repeats its safety checks and the count comparison inside the
// delete's own transaction, and a refusal there fails the apply.
#include <algorithm>
#include <chrono>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/storage/archive_reader.h"
#include "tarvos/internal/pos/app/storage/dates.h"
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::app::storage {
namespace {

using ::platform::Fail;
using ::platform::Result;
namespace domain = ::tarvos::pos::domain;

// Deleting sales is an owner's decision, not a shift manager's.
constexpr std::string_view kApplyPermission = "organization.manage";

constexpr std::string_view kReadySummary = "archive is verified and runtime scope is ready for destructive apply";
constexpr std::string_view kBlockedSummary =
    "destructive archive apply is blocked until archive integrity and runtime safety checks pass";

// Requires every listed check to hold. EvaluateArchiveApplyPlan asks this in addition to an empty
// reason list, so a failed check stops the delete even if no reason code was recorded for it.
bool AllVerified(const domain_storage::ArchiveVerificationSummary& s) {
  return s.archive_exists && s.manifest_exists && s.manifest_version_matched && s.sha256_matched &&
         s.counts_matched_manifest && s.snapshot_payload_present && s.identity_fields_present &&
         s.business_date_consistent && s.runtime_rows_not_deleted && s.payload_policy_preserved;
}

bool Has(const std::vector<std::string>& reasons, std::string_view code) {
  return std::find(reasons.begin(), reasons.end(), code) != reasons.end();
}

// Turns an evaluated plan into the report without reading the store or the files again, so the
// flags describe the same moment as the counts beside them.
domain_storage::ArchiveApplyReadiness ReadinessFromPlan(const domain_storage::ArchiveApplyPlan& plan) {
  const std::vector<std::string> reasons = plan.block_reasons.value_or(std::vector<std::string>{});
  domain_storage::ArchiveApplyReadiness r;
  r.generated_at = plan.generated_at;
  r.cutoff_business_date_local = plan.cutoff_business_date_local;
  r.archive_id = plan.archive_id;
  r.archive_sha256 = plan.archive_sha256;
  r.result_mode = std::string(domain_storage::kResultModeApplyReadinessOnly);
  r.destructive_apply_supported = plan.destructive_apply_supported;
  r.runtime_rows_deleted = false;
  r.archive_verified = AllVerified(plan.verification);
  r.manifest_verified = plan.verification.manifest_exists && plan.verification.manifest_version_matched;
  // The payload counts as verified when the summary flag is set and no reason says that a payload
  // is missing; either one is enough to clear it.
  r.snapshot_payload_verified = plan.verification.snapshot_payload_present &&
                                !Has(reasons, domain_storage::kReasonArchiveSnapshotPayloadMissing);
  // Starts out true and is cleared by any of the listed reasons. Others, such as an archive cutoff
  // mismatch, leave this flag alone but still prevent readiness, because that also requires an
  // empty reason list.
  r.runtime_scope_verified = true;
  for (std::string_view code :
       {domain_storage::kReasonInvalidCutoff, domain_storage::kReasonFutureCutoff,
        domain_storage::kReasonArchiveCountsMismatch, domain_storage::kReasonPendingEdgeToCloudOutbox,
        domain_storage::kReasonOpenOperationalBoundary}) {
    if (Has(reasons, code)) r.runtime_scope_verified = false;
  }
  r.ready_for_destructive_apply = r.destructive_apply_supported && r.archive_verified && r.manifest_verified &&
                                  plan.verification.snapshot_payload_present && r.runtime_scope_verified &&
                                  reasons.empty();
  r.blocking_outbox_count = plan.blocking_outbox_messages;
  // Derived from the count: 3 blocking messages give a count of 3 and true, none gives 0 and
  // false.
  r.pending_edge_to_cloud_outbox = plan.blocking_outbox_messages > 0;
  r.open_operational_boundaries = domain_storage::ArchiveOpenOperationalBoundaries::Of(
      plan.active_orders, plan.open_shifts, plan.open_cash_sessions);
  r.protected_data = plan.protected_;
  // Null, not an empty list, when nothing blocks: the list was never filled.
  if (!reasons.empty()) r.block_reasons = reasons;
  r.human_summary = std::string(r.ready_for_destructive_apply ? kReadySummary : kBlockedSummary);
  r.eligible_counts = plan.eligible_counts;
  r.archive_counts = plan.archive_counts;
  r.verification = plan.verification;
  return r;
}

}  // namespace

// Returns true when the cutoff can be used for a store query. Otherwise it adds exactly one reason
// and returns false, and the caller then skips the runtime scope and every comparison based on the
// cutoff.
bool Service::PlanCutoff(const std::string& cutoff, ReasonList& reasons) const {
  auto date = ParseCalendarDate(cutoff);
  if (!date) {
    reasons.Add(domain_storage::kReasonInvalidCutoff);
    return false;
  }
  // Rounding the clock down to whole days gives the UTC date, not a restaurant's trading day. At
  // 2026-12-15T03:00Z today is the 15th, so a cutoff of the 15th passes and one of the 16th is in
  // the future.
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(clock_.Now())};
  // Dates are exchanged as text with a four-digit year, so a clock outside 0 to 9999 cannot be
  // compared sensibly with a cutoff.
  if (const int year = static_cast<int>(today.year()); year < 0 || year > 9999) {
    reasons.Add(domain_storage::kReasonInvalidRuntimeClock);
    return false;
  }
  if (std::chrono::sys_days(*date) > std::chrono::sys_days(today)) {
    reasons.Add(domain_storage::kReasonFutureCutoff);
    return false;
  }
  return true;
}

// Shared by the apply and the readiness report, so both judge an archive by the same rules.
// Problems with the request or the archive become reasons in the plan; an error is returned only
// when the store query fails. Nothing is deleted here.
Result<Service::ApplyEvaluation> Service::EvaluateArchiveApplyPlan(const ::platform::Context& ctx,
                                                                   const ArchiveApplyPlanCommand& command) const {
  ApplyEvaluation out;
  auto& plan = out.plan;
  plan.generated_at = clock_.Now();
  // The plan begins as blocked, so the early return below already carries the right result without
  // setting these fields again.
  plan.result_mode = std::string(domain_storage::kResultModeApplyBlocked);
  plan.mode = std::string(domain_storage::kModePlanOnly);
  plan.destructive_apply_supported = true;
  plan.blocked = true;
  plan.protected_ = domain_storage::ArchivePlanProtectedFlags::All();
  out.cutoff = std::string(::platform::text::TrimSpace(command.cutoff_business_date_local));
  plan.cutoff_business_date_local = out.cutoff;
  ReasonList reasons;

  // An empty mode counts as plan only, and any other value ends the evaluation before the store or
  // the archive files are read. The mode does not hold back the delete: BuildArchiveApplyPlan
  // still applies a plan that is ready.
  const std::string_view mode = ::platform::text::TrimSpace(command.mode);
  if (!mode.empty() && mode != domain_storage::kModePlanOnly) {
    reasons.Add(domain_storage::kReasonInvalidApplyPlanMode);
    plan.block_reasons = reasons.Take();
    return out;
  }

  // A bad cutoff does not end the evaluation. The archive files are still checked, so the caller
  // sees their problems in the same answer.
  const bool cutoff_ok = PlanCutoff(out.cutoff, reasons);
  if (cutoff_ok) {
    auto scope = ports_.lifecycle.BuildStorageArchiveApplyRuntimeScope(ctx, out.cutoff);
    if (!scope) return Fail(scope.error());
    plan.eligible_counts = scope->counts;
    plan.active_orders = scope->active_orders;
    plan.open_shifts = scope->open_shifts;
    plan.open_cash_sessions = scope->open_cash_sessions;
    plan.blocking_outbox_messages = scope->blocking_outbox_messages;
    if (plan.blocking_outbox_messages > 0) reasons.Add(domain_storage::kReasonPendingEdgeToCloudOutbox);
    // A single open order, shift or cash session is enough to block, and the three share one
    // reason. The separate counts in the plan tell which of them it was.
    if (plan.active_orders > 0 || plan.open_shifts > 0 || plan.open_cash_sessions > 0) {
      reasons.Add(domain_storage::kReasonOpenOperationalBoundary);
    }
  }

  const ArchivePaths paths = ResolveArchivePaths(command.archive_id, command.archive_path, command.manifest_path);
  Verification checked = VerifyArchiveFiles(paths.archive_path, paths.manifest_path);
  plan.archive_counts = checked.summary.counts;
  // Keeps the hash from the file check as a fallback. If the manifest could be read, its recorded
  // hash replaces this one below.
  plan.archive_sha256 = checked.summary.archive_sha256;
  if (checked.manifest) {
    const auto& m = *checked.manifest;
    plan.archive_id = m.archive_id;
    plan.archive_sha256 = m.sha256;
    // Compared only when both dates are known, so a bad request or a manifest without a cutoff is
    // not reported as a mismatch as well. The code joins the other file errors and is added with
    // them below.
    if (cutoff_ok && !m.cutoff_business_date_local.empty() && m.cutoff_business_date_local != out.cutoff) {
      checked.errors.emplace_back(domain_storage::kReasonArchiveCutoffMismatch);
    }
  }
  for (const auto& code : checked.errors) reasons.Add(code);
  // Every table counted, the kitchen rows too: whatever the archive does not
  // hold must not be deleted with it.
  if (cutoff_ok && checked.summary.archive_exists && !plan.eligible_counts.SameRowsAs(plan.archive_counts)) {
    reasons.Add(domain_storage::kReasonArchiveCountsMismatch);
  }
  // The summary is moved only after the last comparison that reads it. The readiness line below
  // must therefore use the plan's copy.
  plan.verification = std::move(checked.summary);
  plan.blocked = !reasons.empty();
  // Stricter than not being blocked: the cutoff must be usable and every verification flag set.
  // This value alone decides whether BuildArchiveApplyPlan goes on to delete.
  out.ready = cutoff_ok && reasons.empty() && AllVerified(plan.verification);
  plan.block_reasons = reasons.Take();
  return out;
}

// Runs gate, evaluation and delete in that order, with an audit entry for each outcome. A blocked
// plan is a successful result that carries its reasons; an error means that access was denied, the
// store query failed or the delete failed.
Result<domain_storage::ArchiveApplyPlan> Service::BuildArchiveApplyPlan(const ::platform::Context& ctx,
                                                                        const ArchiveApplyPlanCommand& command) {
  shared::Audit audit{"edge.storage", "storage_archive.apply_plan", "storage_archive", command.archive_id, "write",
                      command.meta};
  const std::string requested(::platform::text::TrimSpace(command.cutoff_business_date_local));
  const shared::Attrs cutoff_attr{{"cutoff_business_date_local", requested}};
  shared::AuditAttempt("archive apply plan requested",
                       {{"cutoff_business_date_local", requested},
                        {"mode", std::string(::platform::text::TrimSpace(command.mode))}},
                       audit);
  // Both permissions are needed here, while the readiness report asks for the storage one alone.
  // Someone may therefore see that an archive is ready and still be unable to apply it.
  auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta,
                                            {std::string(kStoragePermission), std::string(kApplyPermission)});
  // The gate can succeed without an operator. Turning that into a failure here sends it through
  // the same audited denial as a missing permission.
  if (gate && !gate->has_value()) {
    // Only a person decides to delete sales; no origin acts for one.
    gate = Fail(domain::Errorf(domain::ErrForbidden, "destructive archive apply needs an operator session"));
  }
  if (!gate) {
    shared::AuditOutcome("archive apply plan denied", cutoff_attr, audit, gate.error());
    return Fail(gate.error());
  }

  auto evaluated = EvaluateArchiveApplyPlan(ctx, command);
  if (!evaluated) {
    shared::AuditOutcome("archive apply plan failed", cutoff_attr, audit, evaluated.error());
    return Fail(evaluated.error());
  }
  auto& plan = evaluated->plan;
  // Audited as a success because the request was answered properly. Reading the reason count is
  // valid here because both return paths of the evaluation fill the list.
  auto blocked = [&]() {
    shared::AuditSuccess("archive apply plan blocked",
                         {{"cutoff_business_date_local", plan.cutoff_business_date_local},
                          {"blocked", plan.blocked},
                          {"block_reason_count", static_cast<int64_t>(plan.block_reasons->size())},
                          {"result_mode", plan.result_mode}},
                         audit);
    // The plan is a reference into the evaluation result, so without the explicit move it would be
    // copied. Nothing may read the plan after this.
    return std::move(plan);
  };
  if (!evaluated->ready) return blocked();

  // Hands over the archive's own counts, which the evaluation has just found equal to the eligible
  // rows, so the store can compare them with what it is about to delete.
  auto applied = ports_.lifecycle.ApplyStorageArchiveDestructive(ctx, evaluated->cutoff, plan.archive_counts);
  if (!applied) {
    // Also a refusal inside the delete's transaction (the scope changed since
    // the evaluation; nothing was deleted): the caller learns it as the
    // failed apply it is, not as a plan whose counts are already stale.
    auto failed = ::platform::Error::Wrap(applied.error(), "storage archive destructive apply: ");
    shared::AuditOutcome("archive destructive apply failed", cutoff_attr, audit, failed);
    return Fail(failed);
  }
  // From here on the plan describes what was done and no longer what was intended: a new time, the
  // destructive result mode and no reasons.
  plan.generated_at = clock_.Now();
  plan.result_mode = std::string(domain_storage::kResultModeDestructiveApply);
  plan.runtime_rows_deleted = true;
  plan.blocked = false;
  plan.block_reasons.reset();
  // Replaces the counts from the evaluation with the rows the store reports as deleted.
  plan.eligible_counts = applied->deleted;
  // Logged without returning, since an error here would report a completed deletion as failed. The
  // completion entry below is written in this case too.
  if (applied->compaction_error) {
    // The deletion is committed; only the file keeps its size for now.
    shared::AuditOutcome("archive compaction after destructive apply failed", cutoff_attr, audit,
                         applied->compaction_error);
  }
  shared::AuditLifecycle("archive destructive apply completed",
                         {{"cutoff_business_date_local", plan.cutoff_business_date_local},
                          {"result_mode", plan.result_mode},
                          {"runtime_rows_deleted", plan.runtime_rows_deleted}},
                         audit);
  return std::move(plan);
}

// The read-only counterpart of the apply. It runs the same evaluation but stops at the report, so
// a ready result says how things stood at that moment and does not reserve anything for a later
// apply.
Result<domain_storage::ArchiveApplyReadiness> Service::BuildArchiveApplyReadiness(
    const ::platform::Context& ctx, const ArchiveApplyReadinessCommand& command) {
  shared::Audit audit{"edge.storage", "storage_archive.apply_readiness", "storage_archive", command.archive_id, "read",
                      command.meta};
  const shared::Attrs cutoff_attr{
      {"cutoff_business_date_local", std::string(::platform::text::TrimSpace(command.cutoff_business_date_local))}};
  shared::AuditTrace("archive apply readiness requested", cutoff_attr, audit);
  // Needs no operator beyond what the gate itself demands: the extra check in
  // BuildArchiveApplyPlan for a missing one is not repeated, as this call deletes nothing.
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("archive apply readiness denied", cutoff_attr, audit, gate.error());
    return Fail(gate.error());
  }
  auto evaluated = EvaluateArchiveApplyPlan(ctx, command);
  // Reached when the store query fails. Archive problems do not come this way but appear as block
  // reasons in the report.
  if (!evaluated) {
    shared::AuditOutcome("archive apply readiness failed", cutoff_attr, audit, evaluated.error());
    return Fail(evaluated.error());
  }
  const auto& plan = evaluated->plan;
  shared::AuditSuccess("archive apply readiness completed",
                       {{"blocked", plan.blocked},
                        {"block_reason_count", static_cast<int64_t>(plan.block_reasons->size())}},
                       audit);
  return ReadinessFromPlan(plan);
}

}  // namespace tarvos::pos::app::storage
