// Archive verification: the manifest and the data file compared with each
// other, the paths kept inside the archive directory, and the verify
// operation. Only files are read; the database is not touched.
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/storage/archive_reader.h"
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/app/storage/sha256.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::app::storage {
namespace {

using ::platform::Fail;
using ::platform::Result;
namespace fs = std::filesystem;
namespace files = ::tarvos::platform::files;
namespace wire = ::tarvos::pos::domain::wire;

// The same file named two ways ("./a/../b" and "b"): absolute and
// normalised, no file system asked.
bool SamePath(std::string_view a, std::string_view b) {
  std::error_code ec;
  // Relative names are joined to the working directory, so a relative and an absolute name can
  // match. Links are not followed, and a trailing slash still counts: "/a/b/" differs from "/a/b".
  fs::path x = fs::absolute(fs::path(a), ec).lexically_normal();
  if (ec) return a == b;
  fs::path y = fs::absolute(fs::path(b), ec).lexically_normal();
  if (ec) return a == b;
  return x == y;
}

// Picks the tables under the payload policy, which is checked twice: against the manifest's table
// list and against each scanned row.
bool IsSummary(std::string_view table) {
  return table == domain_storage::kLocalEventLogSummaryTable || table == domain_storage::kOutboxSummaryTable;
}

// The flags start true and are only ever cleared, so a file without rows keeps them all unless its
// empty range differs from the manifest's.
struct FileScan {
  domain_storage::ArchiveExportCounts counts;
  std::string sha256;
  domain_storage::BusinessDateRange range;
  bool snapshots = true, identity = true, dates = true, policy = true;
};

// Reads the data file once, with one callback checking rows and the other hashing the bytes the
// reader passes on. A bad row only clears a flag, so the counts and the digest still cover the
// rest; only a failed scan returns an error.
Result<FileScan> VerifyArchiveJSONL(files::FileSystem& fs, const std::string& path,
                                    const domain_storage::ArchiveManifest& manifest) {
  FileScan scan;
  Sha256 hash;
  auto scanned = ScanArchiveJSONL(
      fs, path,
      [&](const domain_storage::ArchiveExportRow& row) -> Result<bool> {
        scan.counts.AddTableRows(row.table, 1);
        ++scan.counts.archived_rows;
        if (!ArchiveRowHasRequiredIdentity(row)) scan.identity = false;
        if ((row.table == "checks" || row.table == "prechecks") && !ArchiveRowHasSnapshotPayload(row.row)) {
          scan.snapshots = false;
        }
        if (IsSummary(row.table) && !SummaryRowPayloadPolicyPreserved(row.row)) scan.policy = false;
        if (row.table == "checks") {
          std::string date = ArchiveStringValue(row.row, "business_date_local");
          if (!date.empty()) {
            // Dates are compared as text, which follows calendar order as long as they are
            // zero-padded with the year first. Rows without a date do not affect the range.
            if (scan.range.oldest.empty() || date < scan.range.oldest) scan.range.oldest = date;
            if (scan.range.newest.empty() || date > scan.range.newest) scan.range.newest = date;
            // The cutoff day itself is excluded: with cutoff 2026-12-01, a check dated 2026-11-30
            // passes and one dated 2026-12-01 clears the flag.
            if (!manifest.cutoff_business_date_local.empty() && !(date < manifest.cutoff_business_date_local)) {
              scan.dates = false;
            }
          }
        }
        return false;
      },
      [&](std::string_view bytes) { hash.Update(bytes); });
  if (!scanned) return Fail(scanned.error());
  // Can only be judged after the last row. It catches a lost first or last day even when each
  // remaining date is before the cutoff.
  if (scan.range != manifest.business_date_range) scan.dates = false;
  // Finishing the digest ends it, so this must come after all Update calls.
  scan.sha256 = hash.HexDigest();
  return scan;
}

}  // namespace

::platform::Result<std::string> Service::ArchiveBase() const {
  std::error_code ec;
  fs::path base = fs::absolute(archive_dir_, ec).lexically_normal();
  if (ec) return Fail(::platform::Error("storage archive export path: " + ec.message()));
  // A trailing slash survives normalising as an empty file name, so "/data/archives/" becomes
  // "/data/archives". The root "/" is left alone.
  if (base.filename().empty() && base.has_parent_path() && base != base.root_path()) base = base.parent_path();
  return base.string();
}

// Given paths win over ones derived from the id; for id "arch-1" the defaults lie in the "arch-1"
// directory under the base. Nothing is confined here: an id such as "../x" passes through, and
// VerifyArchiveFiles checks the outcome with ArchivePathAllowed.
Service::ArchivePaths Service::ResolveArchivePaths(std::string_view id, std::string_view archive_path,
                                                   std::string_view manifest_path) const {
  ArchivePaths paths{std::string(::platform::text::TrimSpace(archive_path)),
                     std::string(::platform::text::TrimSpace(manifest_path))};
  const std::string archive_id(::platform::text::TrimSpace(id));
  auto dir = ArchiveBase();
  // Without an id or a base no default can be built, so a blank path stays blank and is handled by
  // VerifyArchiveFiles.
  if (archive_id.empty() || !dir) return paths;
  const fs::path base(*dir);
  if (paths.archive_path.empty()) paths.archive_path = (base / archive_id / domain_storage::kArchiveDataFileName).string();
  if (paths.manifest_path.empty()) {
    paths.manifest_path = (base / archive_id / domain_storage::kArchiveManifestFileName).string();
  }
  return paths;
}

bool Service::ArchivePathAllowed(std::string_view path) const {
  auto dir = files_.ResolvePath(archive_dir_);
  auto target = files_.ResolvePath(std::string(path));
  // A path that cannot be resolved is refused, and so ends up reported as outside the directory.
  if (!dir || !target) return false;
  const fs::path relative = fs::path(*target).lexically_relative(*dir);
  if (relative.empty()) return false;
  if (relative == ".") return true;
  auto first = relative.begin();
  // Compares a whole path component, not a text prefix. Against "/data/archives",
  // "/data/archives2/x" becomes "../archives2/x" and is refused, while a name such as "..x" inside
  // the directory is accepted.
  return *first != "..";
}

// Gathers reason codes and returns early only when the next step has nothing to work on, so one
// call reports as many problems as it can. The manifest comes first because it supplies the
// expected figures and, if needed, the data path.
Service::Verification Service::VerifyArchiveFiles(const std::string& archive_path,
                                                  const std::string& manifest_path) const {
  Verification out;
  auto& s = out.summary;
  s.archive_path = archive_path;
  s.manifest_path = manifest_path;
  // Nothing has disproved these yet. A return before the scan leaves them true, so read them
  // together with the codes.
  s.snapshot_payload_present = s.identity_fields_present = s.business_date_consistent = true;
  s.runtime_rows_not_deleted = s.payload_policy_preserved = true;
  ReasonList codes;
  // Moves out away, so it is called only in a return; s and m refer into out and must not be used
  // afterwards.
  auto done = [&]() -> Verification {
    out.errors = codes.Take();
    return std::move(out);
  };

  if (manifest_path.empty()) {
    codes.Add(domain_storage::kReasonArchiveManifestMissing);
    return done();
  }
  // Must come before the read, so that no file outside the directory is opened. A manifest gets
  // two codes here, a data file only the second.
  if (!ArchivePathAllowed(manifest_path)) {
    codes.Add(domain_storage::kReasonArchiveManifestOutsideArchiveDir);
    codes.Add(domain_storage::kReasonArchivePathOutsideArchiveDir);
    return done();
  }
  auto text = files_.ReadAll(manifest_path, kMaxArchiveLine);
  if (!text) {
    codes.Add(text.error().Is(::platform::kNotExist) ? domain_storage::kReasonArchiveManifestMissing
                                                     : domain_storage::kReasonArchiveManifestUnreadable);
    return done();
  }
  s.manifest_exists = true;
  auto json = wire::Parse(*text);
  // Text that is not JSON and JSON that is not a manifest both end in the same "invalid" code.
  auto manifest = json ? domain_storage::ArchiveManifest::FromJSON(*json)
                       : Result<domain_storage::ArchiveManifest>(Fail(json.error()));
  if (!manifest) {
    codes.Add(domain_storage::kReasonArchiveManifestInvalid);
    return done();
  }
  out.manifest = *manifest;
  const auto& m = *out.manifest;

  s.archive_sha256 = m.sha256;
  // A version mismatch is recorded but does not stop the remaining checks.
  s.manifest_version_matched = m.version == domain_storage::kArchiveManifestVersion;
  if (!s.manifest_version_matched) codes.Add(domain_storage::kReasonArchiveManifestVersionMismatch);
  s.runtime_rows_not_deleted = !m.runtime_rows_deleted;
  if (m.runtime_rows_deleted) codes.Add(domain_storage::kReasonArchiveRuntimeRowsDeletedTrue);
  for (const auto& table : m.tables.value_or(std::vector<domain_storage::ArchiveTableManifest>{})) {
    // A summary table must both deny having payloads and carry the matching content label; either
    // one being wrong breaks the policy.
    if (IsSummary(table.name) &&
        (table.payload_included || table.content != domain_storage::kTableContentSummaryWithoutPayload)) {
      s.payload_policy_preserved = false;
      codes.Add(domain_storage::kReasonArchiveSensitivePayloadPolicyViolation);
    }
  }

  std::string data_path = archive_path;
  if (data_path.empty()) data_path = m.archive_path;
  // Compared only when both sides name a file. On a mismatch the caller's file is still the one
  // scanned.
  if (!archive_path.empty() && !m.archive_path.empty() && !SamePath(archive_path, m.archive_path)) {
    codes.Add(domain_storage::kReasonArchivePathManifestMismatch);
  }
  s.archive_path = data_path;
  if (data_path.empty()) {
    codes.Add(domain_storage::kReasonArchiveMissing);
    return done();
  }
  // Checked separately from the manifest's path, because this one may have come from the
  // manifest's own text.
  if (!ArchivePathAllowed(data_path)) {
    codes.Add(domain_storage::kReasonArchivePathOutsideArchiveDir);
    return done();
  }
  auto scan = VerifyArchiveJSONL(files_, data_path, m);
  if (!scan) {
    if (scan.error().Is(::platform::kNotExist)) {
      codes.Add(domain_storage::kReasonArchiveMissing);
    } else if (scan.error().Is(kArchiveJSONLMalformed)) {
      codes.Add(domain_storage::kReasonArchiveJSONLMalformed);
    } else {
      codes.Add(domain_storage::kReasonArchiveUnreadable);
    }
    return done();
  }
  s.archive_exists = true;
  // Taken from the rows actually read, not from the manifest, so the summary shows what the file
  // holds.
  s.counts = scan->counts;
  s.business_date_range = scan->range;
  s.computed_sha256 = scan->sha256;
  // An exact text comparison: the computed digest is lower-case, so upper-case digits in the
  // manifest would not match.
  s.sha256_matched = scan->sha256 == m.sha256;
  s.counts_matched_manifest = ArchiveCountsEqual(scan->counts, m.counts);
  s.snapshot_payload_present = scan->snapshots;
  s.identity_fields_present = scan->identity;
  s.business_date_consistent = scan->dates;
  // Combined with the earlier value, as a plain assignment would lose a violation found in the
  // manifest's table list.
  s.payload_policy_preserved = s.payload_policy_preserved && scan->policy;
  if (!s.sha256_matched) codes.Add(domain_storage::kReasonArchiveSHAMismatch);
  if (!s.counts_matched_manifest) codes.Add(domain_storage::kReasonArchiveManifestCountsMismatch);
  if (!s.snapshot_payload_present) codes.Add(domain_storage::kReasonArchiveSnapshotPayloadMissing);
  if (!s.identity_fields_present) codes.Add(domain_storage::kReasonArchiveIdentityFieldsMissing);
  if (!s.business_date_consistent) codes.Add(domain_storage::kReasonArchiveBusinessDateRangeMismatch);
  if (!s.payload_policy_preserved) codes.Add(domain_storage::kReasonArchiveSensitivePayloadPolicyViolation);
  return done();
}

// Returns an error only when the session gate refuses. A broken archive is still a successful
// result, with valid false and the codes in errors. The attempt is audited before the gate, so
// refused requests leave a trace too.
Result<domain_storage::ArchiveVerifyResult> Service::VerifyArchive(const ::platform::Context& ctx,
                                                                   const ArchiveVerifyCommand& command) {
  shared::Audit audit{"edge.storage", "storage_archive.verify", "storage_archive", command.archive_id, "read",
                      command.meta};
  shared::AuditAttempt("archive verify requested", {}, audit);
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("archive verify denied", {}, audit, gate.error());
    return Fail(gate.error());
  }
  const ArchivePaths paths = ResolveArchivePaths(command.archive_id, command.archive_path, command.manifest_path);
  Verification checked = VerifyArchiveFiles(paths.archive_path, paths.manifest_path);

  domain_storage::ArchiveVerifyResult result;
  result.generated_at = clock_.Now();
  // Validity rests on the codes alone, so a new check has to add a code; clearing a summary flag
  // is not enough.
  result.valid = checked.errors.empty();
  result.errors = checked.errors;
  result.archive_path = checked.summary.archive_path;
  result.manifest_path = checked.summary.manifest_path;
  result.counts = checked.summary.counts;
  result.business_date_range = checked.summary.business_date_range;
  if (checked.manifest) {
    const auto& m = *checked.manifest;
    result.archive_id = m.archive_id;
    result.cutoff_business_date_local = m.cutoff_business_date_local;
    result.runtime_rows_deleted = m.runtime_rows_deleted;
    result.destructive_apply_supported = m.destructive_apply_supported;
    result.tables = m.tables.value_or(std::vector<domain_storage::ArchiveTableManifest>{});
    // Replaces the scanned range with the manifest's claim; the scanned one remains in
    // verification, while counts stay those of the scan.
    result.business_date_range = m.business_date_range;
  }
  // The move comes last because the fields above are copied from the same summary.
  result.verification = std::move(checked.summary);
  audit.data_object_id = result.archive_id;
  // Success means the check ran to its end; valid and error_count carry the verdict.
  shared::AuditSuccess("archive verify completed",
                       {{"valid", result.valid}, {"error_count", static_cast<int64_t>(result.errors.size())}}, audit);
  return result;
}

}  // namespace tarvos::pos::app::storage
