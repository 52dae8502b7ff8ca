// The backup start-up hands to the master-data service: an online copy of
// the live database taken before a full snapshot replaces its master data.
#pragma once

#include <string>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/app/mastersync/package.h"

namespace tarvos::cmd::corvane {

// The database must outlive the hook. Only the error of the copy is kept.
::tarvos::pos::app::mastersync::BackupFunc MasterDataBackupHook(::platform::sqlite::Database& db,
                                                                std::string db_path, std::string backup_dir);

}  // namespace tarvos::cmd::corvane
