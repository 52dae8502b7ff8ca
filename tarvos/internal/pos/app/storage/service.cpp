// The storage service's frame (operator gate, audit lines, cutoff check) and
// its three read-only operations: status, retention dry run, export plan.
#include "tarvos/internal/pos/app/storage/service.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/storage/dates.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::app::storage {
namespace {

using ::platform::Fail;
using ::platform::Result;
namespace domain = ::tarvos::pos::domain;

constexpr std::string_view kRetentionReason =
    "destructive apply requires a verified JSONL archive, scoped sent outbox and no open operational boundaries "
    "for the cutoff period";

// Keeps a non-blank setting as given after trimming, so " ./a/ " stays "./a/"; ArchiveBase makes
// it absolute and normalised later.
std::string ArchiveDirOrDefault(std::string_view setting) {
  std::string_view trimmed = ::platform::text::TrimSpace(setting);
  if (!trimmed.empty()) return std::string(trimmed);
  std::error_code ec;
  // The error_code overload reports failure through ec where the other one would throw, and this
  // runs while the constructor initialises its members. On failure /tmp takes the place of the
  // unusable path.
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return (temp / kDefaultArchiveDirName).string();
}

}  // namespace

// The repositories, generator, clock and file system are held as references, so the caller must
// keep them alive as long as the service. The directory is copied, so its view need only last for
// the call.
Service::Service(StoragePorts ports, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, std::string_view archive_dir,
                 ::tarvos::platform::files::FileSystem& files)
    : ports_(ports), ids_(ids), clock_(clock), archive_dir_(ArchiveDirOrDefault(archive_dir)), files_(files) {}

// Answers with the trimmed text itself, not a reformatted date, and that string is what the
// repository and the results receive. A malformed or future date is ErrInvalidOperation, the
// caller's mistake; an unusable clock gives an error without that kind.
Result<std::string> Service::ValidateCutoff(std::string_view text) const {
  std::string cutoff(::platform::text::TrimSpace(text));
  auto date = ParseCalendarDate(cutoff);
  if (!date) {
    return Fail(domain::Errorf(domain::ErrInvalidOperation, "cutoff_business_date_local must use YYYY-MM-DD"));
  }
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(clock_.Now())};
  const int year = static_cast<int>(today.year());
  if (year < 0 || year > 9999) {
    return Fail(fmt::format("storage archive clock date: parsing time: year {} out of range", year));
  }
  // Both sides become whole days and the comparison is strict, so today passes: with the clock at
  // 2026-12-15T10:00Z, 2026-12-15 is accepted and 2026-12-16 refused.
  if (std::chrono::sys_days(*date) > std::chrono::sys_days(today)) {
    return Fail(domain::Errorf(domain::ErrInvalidOperation, "cutoff_business_date_local must not be in the future"));
  }
  return cutoff;
}

Result<domain_storage::LifecycleStatus> Service::GetStatus(const ::platform::Context& ctx,
                                                           const StorageStatusCommand& command) {
  const shared::Audit audit{"edge.storage", "storage_status.read", "storage_lifecycle", "", "read", command.meta};
  shared::AuditTrace("storage status read requested", {}, audit);
  // The gate comes before the storage read, so a refused caller gets only the gate's error, and
  // the denial has an audit line of its own.
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("storage status read denied", {}, audit, gate.error());
    return Fail(gate.error());
  }
  auto status = ports_.lifecycle.GetStorageLifecycleStatus(ctx);
  if (!status) {
    shared::AuditOutcome("storage status read failed", {}, audit, status.error());
    return Fail(status.error());
  }
  status->generated_at = clock_.Now();
  // The time and the retention block are set here and replace whatever the repository put there.
  // The braces fill the fields by position, so reordering the struct would shift the flags without
  // a compile error.
  status->retention = domain_storage::RetentionCapability{std::string(domain_storage::kRetentionModeArchiveApplySupported),
                                                          true, true, true, std::string(kRetentionReason)};
  shared::AuditSuccess("storage status read completed", {}, audit);
  return status;
}

Result<domain_storage::RetentionDryRunResult> Service::DryRunRetention(const ::platform::Context& ctx,
                                                                       const RetentionDryRunCommand& command) {
  const shared::Audit audit{"edge.storage", "storage_retention.dry_run", "storage_retention", "", "read",
                            command.meta};
  // Audit lines written before or instead of a valid cutoff carry this trimmed request, even when
  // it is no date; the success line carries the validated one.
  const std::string requested(::platform::text::TrimSpace(command.cutoff_business_date_local));
  const shared::Attrs cutoff_attr{{"cutoff_business_date_local", requested}};
  shared::AuditAttempt("storage retention dry-run requested", cutoff_attr, audit);
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("storage retention dry-run denied", cutoff_attr, audit, gate.error());
    return Fail(gate.error());
  }
  // Runs after the gate, so a caller without a session gets the gate's error even for a malformed
  // date, and the repository sees only a cutoff that passed.
  auto cutoff = ValidateCutoff(command.cutoff_business_date_local);
  if (!cutoff) {
    shared::AuditOutcome("storage retention dry-run rejected", cutoff_attr, audit, cutoff.error());
    return Fail(cutoff.error());
  }
  auto result = ports_.lifecycle.DryRunStorageRetention(ctx, *cutoff);
  if (!result) {
    shared::AuditOutcome("storage retention dry-run failed", cutoff_attr, audit, result.error());
    return Fail(result.error());
  }
  result->generated_at = clock_.Now();
  result->cutoff_business_date_local = *cutoff;
  // Overwritten whatever the repository returned: a dry run reports that it cannot delete,
  // although GetStatus announces that the lifecycle supports a destructive apply.
  result->mode = std::string(domain_storage::kModeDryRunOnly);
  result->result_mode = std::string(domain_storage::kModeDryRunOnly);
  result->destructive_apply_supported = false;
  result->financial_ledger_protected = true;
  result->immutable_snapshots_protected = true;
  if (!result->block_reasons) result->block_reasons.emplace();
  auto& reasons = *result->block_reasons;
  // Appended only when missing, so the repository's reasons keep their order and this one is not
  // doubled: active_orders, open_shifts becomes active_orders, open_shifts,
  // dry_run_only_no_archive_policy.
  if (std::find(reasons.begin(), reasons.end(), domain_storage::kReasonDryRunOnlyNoArchivePolicy) == reasons.end()) {
    reasons.emplace_back(domain_storage::kReasonDryRunOnlyNoArchivePolicy);
  }
  result->blocked = true;
  shared::AuditSuccess("storage retention dry-run completed",
                       {{"cutoff_business_date_local", *cutoff}, {"blocked", result->blocked}}, audit);
  return result;
}

Result<domain_storage::ArchiveExportPlan> Service::BuildArchiveExportPlan(const ::platform::Context& ctx,
                                                                          const ArchiveExportPlanCommand& command) {
  const shared::Audit audit{"edge.storage", "storage_archive.export_plan", "storage_archive", "", "read",
                            command.meta};
  const std::string requested(::platform::text::TrimSpace(command.cutoff_business_date_local));
  const std::string mode(::platform::text::TrimSpace(command.mode));
  const shared::Attrs cutoff_attr{{"cutoff_business_date_local", requested}};
  shared::AuditAttempt("archive export plan requested", {{"cutoff_business_date_local", requested}, {"mode", mode}},
                       audit);
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("archive export plan denied", cutoff_attr, audit, gate.error());
    return Fail(gate.error());
  }
  auto cutoff = ValidateCutoff(command.cutoff_business_date_local);
  if (!cutoff) {
    shared::AuditOutcome("archive export plan rejected", cutoff_attr, audit, cutoff.error());
    return Fail(cutoff.error());
  }
  // A blank mode counts as manifest_only. The test follows the cutoff check, so a request wrong in
  // both is refused for its cutoff.
  if (!mode.empty() && mode != domain_storage::kModeManifestOnly) {
    auto refused = domain::Errorf(domain::ErrInvalidOperation, "storage archive export-plan supports manifest_only mode only");
    shared::AuditOutcome("archive export plan rejected", cutoff_attr, audit, refused);
    return Fail(refused);
  }
  auto plan = ports_.lifecycle.BuildStorageArchiveExportPlan(ctx, *cutoff);
  if (!plan) {
    shared::AuditOutcome("archive export plan failed", cutoff_attr, audit, plan.error());
    return Fail(plan.error());
  }
  plan->generated_at = clock_.Now();
  // Only the outer fields are set here; the nested manifest and the block reasons stay as the
  // repository built them. The mode is manifest_only even when the request left it blank, and
  // result_mode says plan_only.
  plan->cutoff_business_date_local = *cutoff;
  plan->mode = std::string(domain_storage::kModeManifestOnly);
  plan->result_mode = std::string(domain_storage::kModePlanOnly);
  plan->destructive_apply_supported = false;
  plan->blocked = true;
  shared::AuditSuccess("archive export plan completed",
                       {{"cutoff_business_date_local", *cutoff}, {"blocked", plan->blocked}}, audit);
  return plan;
}

}  // namespace tarvos::pos::app::storage
