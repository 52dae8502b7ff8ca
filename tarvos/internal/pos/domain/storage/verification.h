// The verification of an archive: the ten checks of the data file against its
// manifest and the result the storage service returns. Plain values;
// thread-safe as values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/storage/archive.h"
#include "tarvos/internal/pos/domain/storage/counts.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// What a verification found; the ten flags are the checks.
struct ArchiveVerificationSummary {
  std::string archive_path;
  std::string manifest_path;
  // What the manifest records.
  std::string archive_sha256;
  // Of the file as read.
  std::string computed_sha256;
  // Rows found in the file.
  ArchiveExportCounts counts;
  // Of the check rows found in the file.
  BusinessDateRange business_date_range;
  // The data file was read to its end.
  bool archive_exists = false;
  // The manifest file was opened.
  bool manifest_exists = false;
  bool manifest_version_matched = false;
  bool sha256_matched = false;
  bool counts_matched_manifest = false;
  // Every check and precheck row has a snapshot.
  bool snapshot_payload_present = false;
  bool identity_fields_present = false;
  // Check dates lie before the cutoff and match the manifest range.
  bool business_date_consistent = false;
  bool runtime_rows_not_deleted = false;
  // The summaries carry no payload.
  bool payload_policy_preserved = false;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveVerificationSummary> FromJSON(const wire::Json& j);

  // All ten checks passed.
  bool AllChecksPassed() const;
};

struct ArchiveVerifyResult {
  TimePoint generated_at = kZeroTime;
  // No error was found.
  bool valid = false;
  // Never filled.
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::string archive_id;
  std::string cutoff_business_date_local;
  std::string archive_path;
  std::string manifest_path;
  bool runtime_rows_deleted = false;
  bool destructive_apply_supported = false;
  ArchiveExportCounts counts;
  // The manifest's, else the one found in the file.
  BusinessDateRange business_date_range;
  std::vector<ArchiveTableManifest> tables;
  ArchiveVerificationSummary verification;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveVerifyResult> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::storage
