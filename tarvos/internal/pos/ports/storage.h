// Port of the storage lifecycle: database status, the retention dry run, the
// archive export of closed business dates, the counts an apply checks and
// the destructive apply itself.
// Every cutoff is a business date "YYYY-MM-DD".
#pragma once

#include <functional>
#include <string_view>

#include "tarvos/internal/pos/domain/storage/archive.h"
#include "tarvos/internal/pos/domain/storage/counts.h"
#include "tarvos/internal/pos/domain/storage/retention.h"
#include "tarvos/internal/pos/domain/storage/status.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace storage = ::tarvos::pos::domain::storage;

// The reads leave the generation time, modes and capability flags of their
// records for the storage service to fill.
class StorageLifecycleRepository {
 public:
  virtual ~StorageLifecycleRepository() = default;
  virtual Result<storage::LifecycleStatus> GetStorageLifecycleStatus(const Context& ctx) = 0;
  virtual Result<storage::RetentionDryRunResult> DryRunStorageRetention(const Context& ctx,
                                                                        std::string_view cutoff) = 0;
  virtual Result<storage::ArchiveExportPlan> BuildStorageArchiveExportPlan(const Context& ctx,
                                                                           std::string_view cutoff) = 0;
  virtual Result<storage::ArchiveExportScope> BuildStorageArchiveExportScope(const Context& ctx,
                                                                             std::string_view cutoff) = 0;
  // The same scope with its rows handed to sink one at a time, in file order,
  // each as its line of the data file (the JSON text of the row, no line
  // feed), instead of gathered: an export of a month holds one row at a
  // time. A failed sink ends the read with its error.
  using ArchiveLineSink = std::function<Status(std::string_view table, std::string_view line)>;
  virtual Result<storage::ArchiveExportScope> StreamStorageArchiveExportScope(const Context& ctx,
                                                                              std::string_view cutoff,
                                                                              const ArchiveLineSink& sink) {
    auto scope = BuildStorageArchiveExportScope(ctx, cutoff);
    if (!scope) return scope;
    for (const auto& row : scope->rows) {
      if (auto taken = sink(row.table, storage::ArchiveLine(row)); !taken) return std::unexpected(taken.error());
    }
    scope->rows.clear();
    return scope;
  }
  virtual Result<storage::ArchiveApplyRuntimeScope> BuildStorageArchiveApplyRuntimeScope(
      const Context& ctx, std::string_view cutoff) = 0;
  // Deletes the archive set of the cutoff in one immediate transaction, only
  // while it holds exactly the rows of the archive (archived: the file's
  // counts), nothing of it waits for the cloud and no earlier shift, till or
  // order is open; then compacts the file. A refusal carries an
  // ArchiveApplyRefusal detail and deletes nothing.
  virtual Result<storage::ArchiveApplyOutcome> ApplyStorageArchiveDestructive(
      const Context& ctx, std::string_view cutoff, const storage::ArchiveExportCounts& archived) = 0;
};

}  // namespace tarvos::pos::ports
