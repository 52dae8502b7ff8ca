// Online backup of the live database into a new file of the backup directory.
// Holds the connection for the whole copy: never call it while holding a
// transaction on the same handle.
#pragma once

#include <string>
#include <string_view>

#include "platform/sqlite/database.h"

namespace tarvos::platform::sqlite {

using ::platform::Context;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;

struct BackupRequest {
  std::string db_path;
  std::string backup_dir;  // blank: "backups" next to the database file
  std::string action;
  std::string module_name;
  std::string current_version;
  std::string target_version;
  std::string reason;
};

// Returns the full path of the new backup file.
Result<std::string> BackupDatabase(const Context& ctx, ::platform::sqlite::Database& db, const BackupRequest& request);

Status BackupBeforeUpgrade(const Context& ctx, ::platform::sqlite::Database& db, std::string_view db_path, std::string_view backup_dir,
                           std::string_view module_name, std::string_view current_version,
                           std::string_view target_version);

// Keeps ASCII letters, digits, '-', '.', '_'; any other character becomes '_'.
std::string SanitizeFilenameToken(std::string_view text);

}  // namespace tarvos::platform::sqlite
