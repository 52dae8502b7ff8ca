// Port of the storage lifecycle: database status, the retention dry run, the
// archive export of closed business dates and the counts an apply checks.
// Every cutoff is a business date "YYYY-MM-DD".
#pragma once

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
  virtual Result<storage::ArchiveApplyRuntimeScope> BuildStorageArchiveApplyRuntimeScope(
      const Context& ctx, std::string_view cutoff) = 0;
};

}  // namespace tarvos::pos::ports
