// Storage lifecycle store: the database's size and content, the retention dry
// run, the export plan and the export scope of a cutoff business date, and
// the counts an apply checks first. Only reads; each statement runs on its
// own (callers hold no transaction), so the figures of one call are not one
// snapshot. Stateless beyond the handle; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarvos/internal/platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/storage.h"

namespace tarvos::pos::infra::sqlite {

class StorageStore : public ports::StorageLifecycleRepository, protected StoreBase {
 public:
  explicit StorageStore(::tarvos::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<domain::storage::LifecycleStatus> GetStorageLifecycleStatus(const Context& ctx) override;
  ::platform::Result<domain::storage::RetentionDryRunResult> DryRunStorageRetention(const Context& ctx,
                                                                                   std::string_view cutoff) override;
  ::platform::Result<domain::storage::ArchiveExportPlan> BuildStorageArchiveExportPlan(
      const Context& ctx, std::string_view cutoff) override;
  // Every row of the archive set in memory, in file order.
  ::platform::Result<domain::storage::ArchiveExportScope> BuildStorageArchiveExportScope(
      const Context& ctx, std::string_view cutoff) override;
  ::platform::Result<domain::storage::ArchiveApplyRuntimeScope> BuildStorageArchiveApplyRuntimeScope(
      const Context& ctx, std::string_view cutoff) override;

 protected:
  ::platform::Result<domain::storage::SQLiteDatabaseStats> ReadDatabaseStats(const Context& ctx);
  ::platform::Result<domain::storage::TableCounts> ReadTableCounts(const Context& ctx);
  ::platform::Result<domain::storage::RetentionEligibleCounts> CountRetentionEligible(const Context& ctx,
                                                                                      std::string_view cutoff);
  // The twenty set counts, the scoped blocking count and their sum.
  ::platform::Result<domain::storage::ArchiveExportCounts> CountArchiveEligible(const Context& ctx,
                                                                                std::string_view cutoff);
  ::platform::Result<int64_t> CountBlockingOutbox(const Context& ctx);
  ::platform::Result<int64_t> CountScopedBlockingOutbox(const Context& ctx, std::string_view cutoff);
  struct OpenBoundaries {
    int64_t active_orders = 0;
    int64_t open_shifts = 0;
    int64_t open_cash_sessions = 0;
  };
  ::platform::Result<OpenBoundaries> CountOpenBoundaries(const Context& ctx,
                                                                              std::string_view cutoff);
  ::platform::Result<domain::storage::BusinessDateRange> ReadArchiveBusinessDateRange(const Context& ctx,
                                                                                 std::string_view cutoff);
  ::platform::Result<domain::storage::ArchiveSourceMetadata> ReadSourceMetadata(const Context& ctx);
  // Any statement, each row as a map from column name to value.
  ::platform::Result<std::vector<domain::storage::ArchiveMetadataRow>> QueryRowsAsMaps(
      const Context& ctx, std::string_view sql, std::span<const ::tarvos::platform::sqlite::Arg> args);
  // A statement that binds the cutoff at each "?", giving one count.
  ::platform::Result<int64_t> CountWithCutoff(const Context& ctx, std::string_view sql, std::string_view cutoff);
};

}  // namespace tarvos::pos::infra::sqlite
