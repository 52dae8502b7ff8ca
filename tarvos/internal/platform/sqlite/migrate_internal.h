// Lookups and steps shared by the migration runner's files; not for callers.
#pragma once

#include "tarvos/internal/platform/sqlite/migrate.h"

namespace tarvos::platform::sqlite::migrate_internal {

// Migrate asks this before it creates the bookkeeping tables, so false is an expected answer for
// an old or new database.
Result<bool> TableExists(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view table);
Result<bool> IndexExists(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view index);
Result<bool> ColumnExists(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view table, std::string_view column);
// Zero makes Migrate skip the backup.
Result<int64_t> CountUserTables(const Context& ctx, ::platform::sqlite::Runner& runner);
Result<bool> ShouldApplyRepair(const Context& ctx, ::platform::sqlite::Runner& runner, const RepairBlock& block);
// Runs inside the caller's transaction and leaves recording the file to the caller, which does so
// only on success.
Status ApplyMigrationFile(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view body);

}  // namespace tarvos::platform::sqlite::migrate_internal
