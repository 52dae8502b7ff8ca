// The fixed texts of the database data lifecycle: modes and result modes,
// format versions and labels, archive file and summary names, and the reason
// codes of "block_reasons" and "errors". Texts are compared exactly.
#pragma once

#include <string_view>

namespace tarvos::pos::domain::storage {

// Modes and result modes.
inline constexpr std::string_view kRetentionModeArchiveApplySupported = "archive_apply_supported";
inline constexpr std::string_view kModeDryRunOnly = "dry_run_only";
inline constexpr std::string_view kModeManifestOnly = "manifest_only";
// Result mode of the export plan; the only apply-plan mode that is accepted.
inline constexpr std::string_view kModePlanOnly = "plan_only";
inline constexpr std::string_view kModeExportOnly = "export_only";
inline constexpr std::string_view kResultModeApplyBlocked = "apply_blocked";
inline constexpr std::string_view kResultModeDestructiveApply = "destructive_apply";
inline constexpr std::string_view kResultModeApplyReadinessOnly = "apply_readiness_only";
inline constexpr std::string_view kResultModeReadPlanOnly = "read_plan_only";
inline constexpr std::string_view kResultModeArchiveLookupPreview = "archive_lookup_preview";

// Labels.
inline constexpr std::string_view kDocumentStateArchivedPreview = "archived_preview";
inline constexpr std::string_view kPayloadPolicyPreviewWithoutSyncPayloads = "archive_preview_without_sync_payloads";
inline constexpr std::string_view kTableContentRows = "rows";
inline constexpr std::string_view kTableContentSummaryWithoutPayload = "summary_without_payload";
inline constexpr std::string_view kArchivePlanKeyField = "id";

// Format versions.
inline constexpr std::string_view kArchiveManifestVersion = "pos_storage_archive_export_v1";
inline constexpr std::string_view kArchivePlanManifestFormatVersion = "storage-archive-manifest-v1";

// The two files of an archive directory.
inline constexpr std::string_view kArchiveDataFileName = "archive.jsonl";
inline constexpr std::string_view kArchiveManifestFileName = "manifest.json";

// Summary "table" names: event and outbox rows are archived without payload.
inline constexpr std::string_view kLocalEventLogSummaryTable = "local_event_log_summary";
inline constexpr std::string_view kOutboxSummaryTable = "pos_sync_outbox_summary";

// Reason codes of the dry run and the export plan.
inline constexpr std::string_view kReasonDryRunOnlyNoArchivePolicy = "dry_run_only_no_archive_policy";
inline constexpr std::string_view kReasonActiveOrders = "active_orders";
inline constexpr std::string_view kReasonOpenShifts = "open_shifts";
inline constexpr std::string_view kReasonOpenCashSessions = "open_cash_sessions";
inline constexpr std::string_view kReasonPendingEdgeToCloudOutbox = "pending_edge_to_cloud_outbox";

// Reason codes of the export and the apply plan.
inline constexpr std::string_view kReasonOpenOperationalBoundary = "open_operational_boundary";
inline constexpr std::string_view kReasonInvalidApplyPlanMode = "invalid_apply_plan_mode";
inline constexpr std::string_view kReasonInvalidCutoff = "invalid_cutoff";
inline constexpr std::string_view kReasonInvalidRuntimeClock = "invalid_runtime_clock";
inline constexpr std::string_view kReasonFutureCutoff = "future_cutoff";
inline constexpr std::string_view kReasonArchiveCutoffMismatch = "archive_cutoff_mismatch";
inline constexpr std::string_view kReasonArchiveCountsMismatch = "archive_counts_mismatch";

// Reason codes of the verification (also carried by the read plan, the lookup
// and the apply plan).
inline constexpr std::string_view kReasonArchiveManifestMissing = "archive_manifest_missing";
inline constexpr std::string_view kReasonArchiveManifestUnreadable = "archive_manifest_unreadable";
inline constexpr std::string_view kReasonArchiveManifestInvalid = "archive_manifest_invalid";
inline constexpr std::string_view kReasonArchiveManifestOutsideArchiveDir = "archive_manifest_outside_archive_dir";
inline constexpr std::string_view kReasonArchiveManifestVersionMismatch = "archive_manifest_version_mismatch";
inline constexpr std::string_view kReasonArchiveRuntimeRowsDeletedTrue = "archive_runtime_rows_deleted_true";
inline constexpr std::string_view kReasonArchiveSensitivePayloadPolicyViolation =
    "archive_sensitive_payload_policy_violation";
inline constexpr std::string_view kReasonArchivePathManifestMismatch = "archive_path_manifest_mismatch";
inline constexpr std::string_view kReasonArchivePathOutsideArchiveDir = "archive_path_outside_archive_dir";
inline constexpr std::string_view kReasonArchiveMissing = "archive_missing";
inline constexpr std::string_view kReasonArchiveJSONLMalformed = "archive_jsonl_malformed";
inline constexpr std::string_view kReasonArchiveUnreadable = "archive_unreadable";
inline constexpr std::string_view kReasonArchiveSHAMismatch = "archive_sha_mismatch";
inline constexpr std::string_view kReasonArchiveManifestCountsMismatch = "archive_manifest_counts_mismatch";
inline constexpr std::string_view kReasonArchiveSnapshotPayloadMissing = "archive_snapshot_payload_missing";
inline constexpr std::string_view kReasonArchiveIdentityFieldsMissing = "archive_identity_fields_missing";
inline constexpr std::string_view kReasonArchiveBusinessDateRangeMismatch = "archive_business_date_range_mismatch";

// Reason code of the lookup.
inline constexpr std::string_view kReasonArchiveRecordNotFound = "archive_record_not_found";

}  // namespace tarvos::pos::domain::storage
