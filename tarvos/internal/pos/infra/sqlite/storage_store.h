// Storage lifecycle store: the database's size and content, the retention dry
// run, the export plan and the export scope of a cutoff business date, the
// counts an apply checks first, and the destructive apply. Each read answers
// from one committed state (a read transaction on a reader); the apply's
// delete is one transaction. Stateless beyond the handle; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/storage.h"

namespace tarvos::pos::infra::sqlite {

class StorageStore : public ports::StorageLifecycleRepository, protected StoreBase {
 public:
  explicit StorageStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<domain::storage::LifecycleStatus> GetStorageLifecycleStatus(const Context& ctx) override;
  ::platform::Result<domain::storage::RetentionDryRunResult> DryRunStorageRetention(const Context& ctx,
                                                                                   std::string_view cutoff) override;
  ::platform::Result<domain::storage::ArchiveExportPlan> BuildStorageArchiveExportPlan(
      const Context& ctx, std::string_view cutoff) override;
  // Every row of the archive set in memory, in file order.
  ::platform::Result<domain::storage::ArchiveExportScope> BuildStorageArchiveExportScope(
      const Context& ctx, std::string_view cutoff) override;
  // One row at a time, from one cursor per archive set.
  ::platform::Result<domain::storage::ArchiveExportScope> StreamStorageArchiveExportScope(
      const Context& ctx, std::string_view cutoff, const ArchiveLineSink& sink) override;

  // What the export scope's read hands on: each set's key and columns, then
  // each of its rows.
  class ScopeRowVisitor {
   public:
    virtual ~ScopeRowVisitor() = default;
    virtual void BeginSet(std::string_view key, const std::vector<std::string>& columns) = 0;
    virtual ::platform::Status Row(const std::vector<::platform::sqlite::Value>& values) = 0;
  };
  ::platform::Result<domain::storage::ArchiveApplyRuntimeScope> BuildStorageArchiveApplyRuntimeScope(
      const Context& ctx, std::string_view cutoff) override;
  // The one operation that deletes sales: holds the connection from its
  // BEGIN IMMEDIATE to its commit, then compacts in steps.
  ::platform::Result<domain::storage::ArchiveApplyOutcome> ApplyStorageArchiveDestructive(
      const Context& ctx, std::string_view cutoff, const domain::storage::ArchiveExportCounts& archived) override;

 protected:
  // The status, the dry run and the plan inside their snapshot.
  ::platform::Result<domain::storage::LifecycleStatus> ReadStatus(const Context& ctx);
  ::platform::Result<domain::storage::RetentionDryRunResult> ReadDryRun(const Context& ctx, std::string_view cutoff);
  ::platform::Result<domain::storage::ArchiveExportPlan> ReadExportPlan(const Context& ctx, std::string_view cutoff);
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
      const Context& ctx, std::string_view sql, std::span<const ::platform::sqlite::Arg> args);
  // Refuses while the scope has unsent edge-to-cloud rows or an earlier
  // shift, till or order is open.
  ::platform::Status EnsureStorageArchiveDestructiveSafety(const Context& ctx, std::string_view cutoff);
  // The statements of the delete, children before parents, over the listed
  // eligible orders; the rows each set lost.
  ::platform::Result<domain::storage::ArchiveExportCounts> DeleteStorageArchiveScope(const Context& ctx,
                                                                                     std::string_view cutoff);
  // Gives the file's free pages back in short steps on the writer, other
  // writes running between them.
  ::platform::Status CompactAfterStorageApply(const Context& ctx);
  // The export scope's statements in a read transaction of their own.
  ::platform::Result<domain::storage::ArchiveExportScope> ReadExportScopeInTx(const Context& ctx,
                                                                              std::string_view cutoff,
                                                                              ScopeRowVisitor& visit);
  // The export scope's statements, run inside the export's transaction.
  ::platform::Result<domain::storage::ArchiveExportScope> ReadExportScope(const Context& ctx, std::string_view cutoff,
                                                                          ScopeRowVisitor& visit);
  // A statement that binds the cutoff at each "?", giving one count.
  ::platform::Result<int64_t> CountWithCutoff(const Context& ctx, std::string_view sql, std::string_view cutoff);
};

}  // namespace tarvos::pos::infra::sqlite
