// Start-up migration: applies the pending ".sql" files of a directory with their
// repair blocks, verifies the schema floor and records the module version, all
// in one immediate transaction, after backing up a database about to change.
// Runs before any other user of the handle exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/platform/sqlite/schema_requirement.h"

namespace tarvos::platform::sqlite {

using ::platform::Context;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;

struct MigrationPolicy {
  std::string module_name;
  std::string module_version;
  std::string backup_dir;
  std::vector<SchemaRequirement> required_schema;
};

// The detail of a "sqlite schema verification failed" error; test with As<>().
struct SchemaVerificationError : ::platform::ErrorDetail {
  std::string object_type;  // "table", "column" or "index"
  std::string table;
  std::string column;
  std::string index;
  std::string required_by;
  std::string migration_file;
  std::string recovery_action;

  std::string Text() const;
};

inline constexpr std::string_view kDefaultRecoveryAction =
    "run startup migrations with the configured migration directory; for local/dev, recreate the SQLite database "
    "from migrations if repair is impossible";

Status MigrateDirWithPolicy(const Context& ctx, ::platform::sqlite::Database& db, std::string_view db_path,
                            std::string_view migrations_dir, const MigrationPolicy& policy);

Status VerifySchema(const Context& ctx, ::platform::sqlite::Runner& runner, const std::vector<SchemaRequirement>& required);

// Exposed for tests.
struct RepairBlock {
  std::string kind;  // "repair-sql", "repair-index" or "repair-column"
  std::string table;
  std::string column;
  std::string index;
  std::string sql;
};
struct ParsedMigration {
  std::string main;
  std::vector<RepairBlock> repairs;
};
Result<ParsedMigration> ParseRepairBlocks(std::string_view body);
// Whether moving from current to target is an upgrade; refuses a downgrade.
Result<bool> ShouldUpgradeVersion(std::string_view current, std::string_view target);

}  // namespace tarvos::platform::sqlite
