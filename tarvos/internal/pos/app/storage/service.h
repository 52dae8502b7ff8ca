// The storage service: the size of the local database and its archive. It
// reports the status, dry-runs retention, plans an export and exports the
// closed sales before a cutoff business date to an archive directory, reads
// an archive back, and deletes the archived sales once the archive and the
// node's state allow it. Every operation passes the operator gate with
// "pos.sync.view" and writes its audit lines; only the apply plan writes to
// the database. Its one mutable state, the exports running now, is behind a
// mutex; safe to share between threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "tarvos/internal/platform/files/files.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/app/storage/commands.h"
#include "tarvos/internal/pos/domain/storage/apply.h"
#include "tarvos/internal/pos/domain/storage/archive.h"
#include "tarvos/internal/pos/domain/storage/lookup.h"
#include "tarvos/internal/pos/domain/storage/retention.h"
#include "tarvos/internal/pos/domain/storage/status.h"
#include "tarvos/internal/pos/domain/storage/verification.h"
#include "tarvos/internal/pos/ports/staff.h"
#include "tarvos/internal/pos/ports/storage.h"

namespace tarvos::pos::app::storage {

namespace domain_storage = ::tarvos::pos::domain::storage;

class ReasonList;

// What the service reads; a ports::Repository fills every slot.
struct StoragePorts {
  ::tarvos::pos::ports::StorageLifecycleRepository& lifecycle;
  // For the operator gate.
  ::tarvos::pos::ports::StaffRepository& staff;
};

// The archive directory taken when the setting is blank: inside the system's
// temporary directory.
// The right every storage console operation needs.
inline constexpr std::string_view kStoragePermission = "pos.sync.view";

inline constexpr std::string_view kDefaultArchiveDirName = "zr-pos-storage-archives";

// Directory and file rights of an archive.
inline constexpr mode_t kArchiveDirMode = 0750;
inline constexpr mode_t kArchiveFileMode = 0640;

class Service {
 public:
  // archive_dir is trimmed; blank takes kDefaultArchiveDirName in the
  // temporary directory. Nothing is created until an export.
  Service(StoragePorts ports, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, std::string_view archive_dir,
          ::tarvos::platform::files::FileSystem& files = ::tarvos::platform::files::LinuxFileSystem());

  ::platform::Result<domain_storage::LifecycleStatus> GetStatus(const ::platform::Context& ctx,
                                                                const StorageStatusCommand& command);
  // Always blocked: a dry run archives nothing.
  ::platform::Result<domain_storage::RetentionDryRunResult> DryRunRetention(const ::platform::Context& ctx,
                                                                            const RetentionDryRunCommand& command);
  // Always blocked: a plan writes nothing.
  ::platform::Result<domain_storage::ArchiveExportPlan> BuildArchiveExportPlan(
      const ::platform::Context& ctx, const ArchiveExportPlanCommand& command);
  // Writes "archive.jsonl" and "manifest.json" into a new directory named by
  // a new archive id; also when the scope is blocked (the manifest says so).
  // Success means both files and their directory entries reached the disk.
  // First removes what an export killed before its manifest left behind: a
  // directory of the archive directory holding only a data file, unless an
  // export of this process is writing it.
  ::platform::Result<domain_storage::ArchiveManifest> ExportArchive(const ::platform::Context& ctx,
                                                                    const ArchiveExportCommand& command);

  // Compares an archive's two files with each other. Past the gate it never
  // fails: what is wrong with the files is in the result's "errors".
  ::platform::Result<domain_storage::ArchiveVerifyResult> VerifyArchive(const ::platform::Context& ctx,
                                                                        const ArchiveVerifyCommand& command);

  // A page of archived closed orders (at most 100) with related counts; only
  // read from a verified archive. Refuses a negative offset or a malformed
  // business date; archive defects are "block_reasons".
  ::platform::Result<domain_storage::ArchiveReadPlan> BuildArchiveReadPlan(const ::platform::Context& ctx,
                                                                           const ArchiveReadPlanCommand& command);
  // One archived check, by its id or by its order's id (exactly one given).
  ::platform::Result<domain_storage::ArchiveLookupPreview> LookupArchivePreview(const ::platform::Context& ctx,
                                                                                const ArchiveLookupCommand& command);
  // Checks the archive against the rows eligible now and the node's open
  // business; when every check passes, deletes the archived rows at once.
  // Needs "organization.manage" besides the console permission.
  ::platform::Result<domain_storage::ArchiveApplyPlan> BuildArchiveApplyPlan(const ::platform::Context& ctx,
                                                                             const ArchiveApplyPlanCommand& command);
  // The same evaluation as a report; never deletes.
  ::platform::Result<domain_storage::ArchiveApplyReadiness> BuildArchiveApplyReadiness(
      const ::platform::Context& ctx, const ArchiveApplyReadinessCommand& command);

  const std::string& archive_dir() const { return archive_dir_; }

 private:
  struct ArchivePaths {
    std::string archive_path;
    std::string manifest_path;
  };
  // The archive directory absolute and normalised ("." and ".." folded, no
  // doubled or trailing "/"), as an export writes it into its manifest.
  ::platform::Result<std::string> ArchiveBase() const;
  // Paths given win; a blank one takes the file of that name in the directory
  // of the archive id.
  ArchivePaths ResolveArchivePaths(std::string_view id, std::string_view archive_path,
                                   std::string_view manifest_path) const;
  // The archive directory itself or what lies under it, symlinks resolved.
  bool ArchivePathAllowed(std::string_view path) const;
  struct Verification {
    std::optional<domain_storage::ArchiveManifest> manifest;
    std::vector<std::string> errors;
    domain_storage::ArchiveVerificationSummary summary;
  };
  Verification VerifyArchiveFiles(const std::string& archive_path, const std::string& manifest_path) const;

  // The trimmed cutoff when it is a calendar date not after today (UTC).
  ::platform::Result<std::string> ValidateCutoff(std::string_view text) const;
  // Like ValidateCutoff on a trimmed cutoff, but a bad one only adds its reason.
  bool PlanCutoff(const std::string& cutoff, ReasonList& reasons) const;
  struct ApplyEvaluation {
    domain_storage::ArchiveApplyPlan plan;
    std::string cutoff;
    bool ready = false;
  };
  ::platform::Result<ApplyEvaluation> EvaluateArchiveApplyPlan(const ::platform::Context& ctx,
                                                               const ArchiveApplyPlanCommand& command) const;

  // Takes out the data files that no manifest describes (a killed export's).
  void RemoveUnfinishedExports(const std::string& base);

  StoragePorts ports_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  std::string archive_dir_;
  ::tarvos::platform::files::FileSystem& files_;
  // The directories of the exports running now (held apart, so the service
  // stays movable).
  struct RunningExports {
    std::mutex mu;
    std::set<std::string, std::less<>> dirs;
  };
  std::unique_ptr<RunningExports> running_ = std::make_unique<RunningExports>();
};

}  // namespace tarvos::pos::app::storage
