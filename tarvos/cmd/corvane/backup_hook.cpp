/*
 * Adapts the SQLite backup routine to the callback the master-data service takes, putting the
 * request's cloud version and reason into each backup's description.
 */
#include "tarvos/cmd/corvane/backup_hook.h"

#include "tarvos/internal/platform/sqlite/backup.h"

namespace tarvos::cmd::corvane {

namespace mastersync = ::tarvos::pos::app::mastersync;
namespace psql = ::tarvos::platform::sqlite;

mastersync::BackupFunc MasterDataBackupHook(::platform::sqlite::Database& db, std::string db_path, std::string backup_dir) {
  // The paths are moved into the closure, but the database is held by reference.
  return [&db, db_path = std::move(db_path), backup_dir = std::move(backup_dir)](
             const ::platform::Context& ctx, const mastersync::BackupRequest& request) -> ::platform::Status {
    // A request for cloud version 42 is labelled "cloud_version_42".
    auto copied = psql::BackupDatabase(ctx, db,
                                       {db_path, backup_dir, "backup_before_data_load", "tarvos", "local_snapshot",
                                        "cloud_version_" + std::to_string(request.cloud_version),
                                        request.full_snapshot_reason});
    if (!copied) return std::unexpected(copied.error());
    return {};
  };
}

}  // namespace tarvos::cmd::corvane
