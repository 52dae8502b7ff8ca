/*
 * Converts an archive verification result and the summary nested in it to and from JSON, and folds
 * the summary's ten flags into one answer. Each ToJSON builds an object key by key, and the
 * matching FromJSON names the same keys, so a key must be added or renamed on both sides together.
 * Reading starts from a default-constructed value, and the reader is asked for its outcome once,
 * after the last field.
 */
#include "tarvos/internal/pos/domain/storage/verification.h"

namespace tarvos::pos::domain::storage {

wire::Json ArchiveVerificationSummary::ToJSON() const {
  wire::Json j = wire::Json::object();
  // The omitting form leaves no key for an empty path or digest. The flags below do not use it, so
  // a failed check is not mistaken for a missing one.
  wire::PutOmitEmpty(j, "archive_path", archive_path);
  wire::PutOmitEmpty(j, "manifest_path", manifest_path);
  wire::PutOmitEmpty(j, "archive_sha256", archive_sha256);
  wire::PutOmitEmpty(j, "computed_sha256", computed_sha256);
  wire::Put(j, "counts", counts);
  wire::Put(j, "business_date_range", business_date_range);
  wire::Put(j, "archive_exists", archive_exists);
  wire::Put(j, "manifest_exists", manifest_exists);
  wire::Put(j, "manifest_version_matched", manifest_version_matched);
  wire::Put(j, "sha256_matched", sha256_matched);
  wire::Put(j, "counts_matched_manifest", counts_matched_manifest);
  wire::Put(j, "snapshot_payload_present", snapshot_payload_present);
  wire::Put(j, "identity_fields_present", identity_fields_present);
  wire::Put(j, "business_date_consistent", business_date_consistent);
  wire::Put(j, "runtime_rows_not_deleted", runtime_rows_not_deleted);
  wire::Put(j, "payload_policy_preserved", payload_policy_preserved);
  return j;
}

::platform::Result<ArchiveVerificationSummary> ArchiveVerificationSummary::FromJSON(const wire::Json& j) {
  // The flags start as false, so one that the reader leaves untouched counts as a failed check in
  // AllChecksPassed.
  ArchiveVerificationSummary v;
  wire::Reader r(j, "ArchiveVerificationSummary");
  r.Field("archive_path", v.archive_path)
      .Field("manifest_path", v.manifest_path)
      .Field("archive_sha256", v.archive_sha256)
      .Field("computed_sha256", v.computed_sha256)
      .Field("counts", v.counts)
      .Field("business_date_range", v.business_date_range)
      .Field("archive_exists", v.archive_exists)
      .Field("manifest_exists", v.manifest_exists)
      .Field("manifest_version_matched", v.manifest_version_matched)
      .Field("sha256_matched", v.sha256_matched)
      .Field("counts_matched_manifest", v.counts_matched_manifest)
      .Field("snapshot_payload_present", v.snapshot_payload_present)
      .Field("identity_fields_present", v.identity_fields_present)
      .Field("business_date_consistent", v.business_date_consistent)
      .Field("runtime_rows_not_deleted", v.runtime_rows_not_deleted)
      .Field("payload_policy_preserved", v.payload_policy_preserved);
  // On failure only the error is returned; fields already filled in v are dropped with it.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

wire::Json ArchiveVerifyResult::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "valid", valid);
  // With no errors found, the "errors" key is absent rather than an empty list.
  wire::PutOmitEmpty(j, "warnings", warnings);
  wire::PutOmitEmpty(j, "errors", errors);
  wire::PutOmitEmpty(j, "archive_id", archive_id);
  wire::PutOmitEmpty(j, "cutoff_business_date_local", cutoff_business_date_local);
  wire::PutOmitEmpty(j, "archive_path", archive_path);
  wire::PutOmitEmpty(j, "manifest_path", manifest_path);
  wire::Put(j, "runtime_rows_deleted", runtime_rows_deleted);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "counts", counts);
  wire::Put(j, "business_date_range", business_date_range);
  wire::PutOmitEmpty(j, "tables", tables);
  // The nested object repeats the paths, counts and date range from its own members. The two date
  // ranges can differ, since the outer one prefers the manifest's.
  wire::Put(j, "verification", verification);
  return j;
}

::platform::Result<ArchiveVerifyResult> ArchiveVerifyResult::FromJSON(const wire::Json& j) {
  // The flag valid is taken as stored; it is not worked out again from errors or from the nested
  // checks.
  ArchiveVerifyResult v;
  wire::Reader r(j, "ArchiveVerifyResult");
  r.Field("generated_at", v.generated_at)
      .Field("valid", v.valid)
      .Field("warnings", v.warnings)
      .Field("errors", v.errors)
      .Field("archive_id", v.archive_id)
      .Field("cutoff_business_date_local", v.cutoff_business_date_local)
      .Field("archive_path", v.archive_path)
      .Field("manifest_path", v.manifest_path)
      .Field("runtime_rows_deleted", v.runtime_rows_deleted)
      .Field("destructive_apply_supported", v.destructive_apply_supported)
      .Field("counts", v.counts)
      .Field("business_date_range", v.business_date_range)
      .Field("tables", v.tables)
      .Field("verification", v.verification);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}


bool ArchiveVerificationSummary::AllChecksPassed() const {
  // One false flag decides the answer, so a default-constructed summary gives false. A new check
  // has to be added here as well as to both JSON methods.
  return archive_exists && manifest_exists && manifest_version_matched && sha256_matched && counts_matched_manifest &&
         snapshot_payload_present && identity_fields_present && business_date_consistent && runtime_rows_not_deleted &&
         payload_policy_preserved;
}

}  // namespace tarvos::pos::domain::storage
