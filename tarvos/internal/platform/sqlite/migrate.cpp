/*
 * Brings a SQLite database up to date with a directory of ".sql" files and keeps the books in two
 * tables, one row per file and one per module. MigrateDirWithPolicy wraps the run: it moves
 * temporary storage to disk, calls Migrate, restores the setting and logs the outcome. Migrate
 * first inspects the database and the files without holding the write lock, to refuse a downgrade
 * or an edited file and to decide on a backup. It then takes the lock, works out the pending list
 * again, and applies, verifies and records on one connection, so that these steps commit together
 * or not at all.
 */
#include "tarvos/internal/platform/sqlite/migrate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>

#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/sqlite/backup.h"
#include "tarvos/internal/platform/sqlite/migrate_internal.h"
#include "platform/text/text.h"

namespace tarvos::platform::sqlite {

namespace fs = std::filesystem;
namespace logging = ::tarvos::platform::logging;
using ::platform::Fail;
using namespace migrate_internal;

namespace {

// One ".sql" file held in memory. PendingMigrations hands out pointers to these objects, so the
// vector they live in must outlive the pending list and must not grow or be reordered meanwhile.
struct MigrationFile {
  std::string name;
  std::string path;
  std::string body;
  std::string checksum;
};

// IF NOT EXISTS leaves a table of an older shape untouched, so a column added to this statement
// also needs an entry in kSchemaMigrationsColumns.
constexpr std::string_view kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version TEXT PRIMARY KEY, checksum_sha256 TEXT NOT NULL DEFAULT "
    "'', status TEXT NOT NULL DEFAULT 'applied', applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)";
constexpr std::string_view kCreateRuntimeVersions =
    "CREATE TABLE IF NOT EXISTS db_runtime_versions (module_name TEXT PRIMARY KEY, module_version TEXT NOT NULL, "
    "schema_version TEXT NOT NULL DEFAULT '', checksum_sha256 TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT "
    "'applied', applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
    "CURRENT_TIMESTAMP)";

// A column that an older bookkeeping table may lack, with the statement that adds it. SQLite
// refuses ADD COLUMN with a default of CURRENT_TIMESTAMP, so the time columns added this way
// default to an empty string, unlike those in the CREATE statements.
struct ColumnFix {
  std::string_view column;
  std::string_view sql;
};
constexpr ColumnFix kSchemaMigrationsColumns[] = {
    {"checksum_sha256", "ALTER TABLE schema_migrations ADD COLUMN checksum_sha256 TEXT NOT NULL DEFAULT ''"},
    {"status", "ALTER TABLE schema_migrations ADD COLUMN status TEXT NOT NULL DEFAULT 'applied'"},
    {"applied_at", "ALTER TABLE schema_migrations ADD COLUMN applied_at TEXT NOT NULL DEFAULT ''"},
};
// module_name and module_version have no entry here: ReadRuntimeVersion selects by them before
// EnsureTable has run, so an existing table must already have both.
constexpr ColumnFix kRuntimeVersionColumns[] = {
    {"schema_version", "ALTER TABLE db_runtime_versions ADD COLUMN schema_version TEXT NOT NULL DEFAULT ''"},
    {"checksum_sha256", "ALTER TABLE db_runtime_versions ADD COLUMN checksum_sha256 TEXT NOT NULL DEFAULT ''"},
    {"status", "ALTER TABLE db_runtime_versions ADD COLUMN status TEXT NOT NULL DEFAULT 'applied'"},
    {"applied_at", "ALTER TABLE db_runtime_versions ADD COLUMN applied_at TEXT NOT NULL DEFAULT ''"},
    {"updated_at", "ALTER TABLE db_runtime_versions ADD COLUMN updated_at TEXT NOT NULL DEFAULT ''"},
};

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Each byte is padded to two lower-case digits (10 becomes "0a"), so a SHA-256 digest gives 64
// characters. The text is compared with stored checksums as it stands, so a change of case or
// padding would make recorded files look edited.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Creates the table if it is absent, then adds whichever listed columns are still missing. On a
// table just created the loop finds them all present, so running it again changes nothing.
Status EnsureTable(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view create, std::string_view table,
                   std::span<const ColumnFix> columns) {
  if (auto done = runner.Exec(ctx, create, {}); !done) return Fail(done.error());
  for (const auto& fix : columns) {
    auto exists = ColumnExists(ctx, runner, table, fix.column);
    if (!exists) return Fail(exists.error());
    if (*exists) continue;
    if (auto done = runner.Exec(ctx, fix.sql, {}); !done) return Fail(done.error());
  }
  return {};
}

// Loads and hashes the whole directory up front, so both passes of PendingMigrations and the apply
// step work from the same bytes even if a file changes on disk during the run.
Result<std::vector<MigrationFile>> ReadMigrationFiles(std::string_view dir) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(fs::path(dir), ec);
  if (ec) return Fail(fmt::format("open {}: {}", dir, ec.message()));
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // The suffix test is case-sensitive, so "x.SQL" is ignored, and so is a directory called
    // "y.sql".
    if (entry.symlink_status(ec).type() == fs::file_type::directory || !name.ends_with(".sql")) continue;
    names.push_back(std::move(name));
  }
  // This order is the order of execution, and it is not numeric: "10_x.sql" runs before "2_x.sql",
  // and upper case before lower case. Numeric prefixes therefore need leading zeros.
  std::ranges::sort(names);  // byte order
  std::vector<MigrationFile> files;
  for (auto& name : names) {
    MigrationFile file;
    file.path = (fs::path(dir) / name).string();
    // Binary mode keeps line endings as they are, so the checksum covers the exact bytes of the
    // file.
    std::ifstream in(file.path, std::ios::binary);
    if (!in) return Fail(fmt::format("open {}: cannot read file", file.path));
    std::ostringstream body;
    // Streaming an empty file sets the fail bit on body, not on in; body.str() is then empty and
    // the file counts as a migration with no statements.
    body << in.rdbuf();
    if (in.bad()) return Fail(fmt::format("read {}: I/O error", file.path));
    file.name = std::move(name);
    file.body = body.str();
    file.checksum = Sha256Hex(file.body);
    files.push_back(std::move(file));
  }
  return files;
}

// Picks the files to run by comparing each one with its row in schema_migrations, keeping the
// order of files. It walks the files, not the rows, so a row whose file has gone is ignored. With
// reapply set, a recorded file runs again if its checksum differs or was never stored; a file with
// an equal checksum is skipped even then.
Result<std::vector<const MigrationFile*>> PendingMigrations(const Context& ctx, ::platform::sqlite::Runner& runner,
                                                            const std::vector<MigrationFile>& files,
                                                            bool table_exists, bool reapply) {
  std::vector<const MigrationFile*> pending;
  if (!table_exists) {
    for (const auto& file : files) pending.push_back(&file);
    return pending;
  }
  auto has_checksum = ColumnExists(ctx, runner, "schema_migrations", "checksum_sha256");
  if (!has_checksum) {
    return Fail(Error::Wrap(has_checksum.error(), "sqlite migration: inspect schema_migrations checksum column: "));
  }
  for (const auto& file : files) {
    // A table from before checksums can only say whether a file was recorded. This branch serves
    // the pass made before EnsureTable adds the column; afterwards the same rows show up with an
    // empty checksum and take the path below.
    if (!*has_checksum) {
      int64_t count = 0;
      auto st = runner.QueryRow(ctx, "SELECT COUNT(1) FROM schema_migrations WHERE version = ?", {file.name})
                    .Scan(count);
      if (!st) {
        return Fail(Error::Wrap(st.error(),
                                fmt::format("sqlite migration: read legacy migration marker for {}: ", file.name)));
      }
      if (count == 0 || reapply) pending.push_back(&file);
      continue;
    }
    std::string recorded;
    auto st = runner.QueryRow(ctx, "SELECT checksum_sha256 FROM schema_migrations WHERE version = ?", {file.name})
                  .Scan(recorded);
    if (!st && st.error().Is(::platform::sqlite::kNoRows)) {
      pending.push_back(&file);
      continue;
    }
    if (!st) {
      return Fail(Error::Wrap(st.error(), fmt::format("sqlite migration: read checksum for {}: ", file.name)));
    }
    std::string_view checksum = ::platform::text::TrimSpace(recorded);
    if (checksum == file.checksum) continue;
    if (reapply) {
      pending.push_back(&file);
      continue;
    }
    // A non-empty checksum that differs means the file was edited after it was applied. Without an
    // upgrade that stops the run, since skipping the file would hide the edit.
    if (!checksum.empty()) {
      return Fail(fmt::format("sqlite migration checksum mismatch for {}: database={} file={}", file.name, checksum,
                              file.checksum));
    }
    // Reached only with an empty recorded checksum and no reapply. The row is taken to match the
    // file on disk, so its SQL does not run again, and a later edit is caught as a mismatch.
    auto adopted = runner.Exec(ctx, "UPDATE schema_migrations SET checksum_sha256 = ? WHERE version = ?",
                               {file.checksum, file.name});
    if (!adopted) {
      return Fail(Error::Wrap(adopted.error(),
                              fmt::format("sqlite migration: adopt legacy checksum for {}: ", file.name)));
    }
  }
  return pending;
}

// Runs each file and records it straight afterwards, stopping at the first error. It opens no
// transaction of its own: the caller must hold one, or a failure would leave the earlier files
// applied.
Status ApplyPendingMigrations(const Context& ctx, ::platform::sqlite::Runner& runner, const std::vector<const MigrationFile*>& pending) {
  for (const MigrationFile* file : pending) {
    auto started = std::chrono::steady_clock::now();
    if (auto st = ApplyMigrationFile(ctx, runner, file->body); !st) {
      return Fail(Error::Wrap(st.error(), fmt::format("sqlite migration: apply {}: ", file->name)));
    }
    // An upsert, because a reapplied file already has a row; a plain INSERT would fail on the
    // primary key.
    auto recorded = runner.Exec(ctx,
                                "INSERT INTO schema_migrations (version, checksum_sha256, status, applied_at) "
                                "VALUES (?, ?, 'applied', CURRENT_TIMESTAMP) ON CONFLICT(version) DO UPDATE SET "
                                "checksum_sha256 = excluded.checksum_sha256, status = excluded.status, "
                                "applied_at = excluded.applied_at",
                                {file->name, file->checksum});
    if (!recorded) return Fail(Error::Wrap(recorded.error(), fmt::format("sqlite migration: record {}: ", file->name)));
    // Logged before the commit, so a later file, the schema check or COMMIT itself can still undo
    // a file reported here.
    logging::Default()->Info("sqlite migration применена", {{"operation", "db.migration"},
                                                            {"action", "apply_migration"},
                                                            {"result", "success"},
                                                            {"db_type", "sqlite"},
                                                            {"migration_file", file->name},
                                                            {"migration_checksum", file->checksum},
                                                            {"duration_ms", MillisSince(started)}});
  }
  return {};
}

// An empty result means that no version is known, either because the module name is blank or
// because the module has no row. ShouldUpgradeVersion treats a move from empty to a real version
// as an upgrade.
Result<std::string> ReadRuntimeVersion(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view module) {
  if (::platform::text::TrimSpace(module).empty()) return std::string();
  std::string version;
  auto st = runner.QueryRow(ctx, "SELECT module_version FROM db_runtime_versions WHERE module_name = ?", {module})
                .Scan(version);
  if (!st && st.error().Is(::platform::sqlite::kNoRows)) return std::string();
  if (!st) return Fail(st.error());
  return std::string(::platform::text::TrimSpace(version));
}

// Keeps one row per module and overwrites it in place. Migrate calls this even when no file was
// pending, so both timestamps move on every successful run that has a module name and a target
// version.
Status WriteRuntimeVersion(const Context& ctx, ::platform::sqlite::Runner& runner, std::string_view module, std::string_view version,
                           std::string_view schema_version, std::string_view checksum) {
  auto done = runner.Exec(ctx,
                          "INSERT INTO db_runtime_versions (module_name, module_version, schema_version, "
                          "checksum_sha256, status, applied_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                          "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(module_name) DO UPDATE SET "
                          "module_version = excluded.module_version, schema_version = excluded.schema_version, "
                          "checksum_sha256 = excluded.checksum_sha256, status = excluded.status, "
                          "applied_at = excluded.applied_at, updated_at = CURRENT_TIMESTAMP",
                          {module, version, schema_version, checksum, "applied"});
  if (!done) return Fail(done.error());
  return {};
}

// What the final log entry needs, filled in along the way. MigrateDirWithPolicy initialises it by
// position and the first five members are all strings, so reordering them would compile and
// silently swap values.
struct RunInfo {
  std::string db_path, module_name, target_version, current_version, migration_dir;
  std::chrono::steady_clock::time_point started;
};

void LogOutcome(const RunInfo& run, const Status& result) {
  std::vector<logging::Attr> attrs = {{"operation", "db.migration"}, {"action", "startup_upgrade"}};
  // Null on success and for errors without schema detail. It selects the error code and whether
  // the missing_* attributes are added, so VerifySchema's error has to arrive here with its detail
  // attached.
  const SchemaVerificationError* schema = result ? nullptr : result.error().As<SchemaVerificationError>();
  attrs.push_back({"result", result ? "success" : "failed"});
  attrs.push_back({"error_code", result ? "" : schema ? "DB_SCHEMA_VERIFICATION_FAILED" : "DB_MIGRATION_FAILED"});
  attrs.push_back({"db_type", "sqlite"});
  attrs.push_back({"db_path", run.db_path});
  attrs.push_back({"module_name", run.module_name});
  attrs.push_back({"target_version", run.target_version});
  attrs.push_back({"current_version", run.current_version});
  attrs.push_back({"migration_dir", run.migration_dir});
  attrs.push_back({"duration_ms", MillisSince(run.started)});
  if (!result) attrs.push_back({"internal_error", result.error().Text()});
  if (schema) {
    attrs.push_back({"missing_table", schema->table});
    attrs.push_back({"missing_column", schema->column});
    attrs.push_back({"missing_index", schema->index});
    attrs.push_back({"required_by", schema->required_by});
    attrs.push_back({"migration_file", schema->migration_file});
    attrs.push_back({"recovery_action", schema->recovery_action});
  }
  logging::Default()->Write(result ? logging::Level::kInfo : logging::Level::kError,
                            "sqlite startup migration завершена", std::move(attrs));
}

// Steps 2 to 15 of a run; run.current_version is filled as soon as it is known.
Status Migrate(const Context& ctx, ::platform::sqlite::Database& db, const MigrationPolicy& policy, RunInfo& run) {
  // Both tables are looked up before anything creates them: once EnsureTable has run, an old
  // database could no longer be told from a current one.
  auto has_runtime = TableExists(ctx, db, "db_runtime_versions");
  if (!has_runtime) return Fail(Error::Wrap(has_runtime.error(), "sqlite migration: inspect runtime version table: "));
  auto has_migrations = TableExists(ctx, db, "schema_migrations");
  if (!has_migrations) {
    return Fail(Error::Wrap(has_migrations.error(), "sqlite migration: inspect schema_migrations table: "));
  }
  auto user_tables = CountUserTables(ctx, db);
  if (!user_tables) return Fail(Error::Wrap(user_tables.error(), "sqlite migration: inspect existing tables: "));

  if (!*has_runtime) {
    logging::Default()->Warn("sqlite db_runtime_versions отсутствует, БД считается самой старой",
                             {{"operation", "db.migration"},
                              {"action", "inspect_version_table"},
                              {"result", "oldest"},
                              {"db_type", "sqlite"},
                              {"db_path", run.db_path},
                              {"module_name", run.module_name},
                              {"migration_dir", run.migration_dir}});
  } else {
    auto current = ReadRuntimeVersion(ctx, db, run.module_name);
    if (!current) return Fail(Error::Wrap(current.error(), "sqlite migration: read runtime version: "));
    run.current_version = *current;
  }

  // A downgrade ends the run here, before the directory is read, a backup is written or the
  // transaction starts.
  auto upgrade = ShouldUpgradeVersion(run.current_version, run.target_version);
  if (!upgrade) return Fail(upgrade.error());
  auto files = ReadMigrationFiles(run.migration_dir);
  if (!files) {
    return Fail(Error::Wrap(files.error(), fmt::format("sqlite migration: read migration dir {}: ", run.migration_dir)));
  }
  // Without a runtime version table the age of the database is unknown, so recorded files whose
  // checksum does not match run again even if the version comparison alone asks for no upgrade.
  // Such files must tolerate a second run, for example through CREATE TABLE IF NOT EXISTS.
  bool reapply = *upgrade || !*has_runtime;

  // This early pass serves the backup decision and reports an edited file before any backup is
  // made. Its list is not the one applied.
  auto first_pass = PendingMigrations(ctx, db, *files, *has_migrations, reapply);
  if (!first_pass) return Fail(first_pass.error());

  // A backup is made only when something is about to change and there is something to lose: a new
  // database has no user tables, and a blank path names no file to copy.
  if ((*upgrade || !first_pass->empty()) && *user_tables > 0 && !::platform::text::TrimSpace(run.db_path).empty()) {
    auto backup = BackupBeforeUpgrade(ctx, db, run.db_path, policy.backup_dir, run.module_name, run.current_version,
                                      run.target_version);
    if (!backup) return Fail(Error::Wrap(backup.error(), "sqlite migration: backup before upgrade: "));
  }

  // A SQLite transaction belongs to one connection, so everything from BEGIN to COMMIT or ROLLBACK
  // must go through conn and not through db.
  auto conn = db.Acquire(ctx);
  if (!conn) return Fail(Error::Wrap(conn.error(), "sqlite migration: acquire connection: "));
  // IMMEDIATE takes the write lock now instead of at the first write, so no other writer can
  // change the bookkeeping between the second pass and the commit.
  if (auto begun = conn->Control(ctx, "BEGIN IMMEDIATE"); !begun) {
    return Fail(Error::Wrap(begun.error(), "sqlite migration: acquire write lock: "));
  }
  // The body is a lambda so that each early return, a failed COMMIT included, ends up at the
  // single ROLLBACK below.
  auto in_tx = [&]() -> Status {
    if (auto st = EnsureTable(ctx, *conn, kCreateSchemaMigrations, "schema_migrations", kSchemaMigrationsColumns);
        !st) {
      return Fail(Error::Wrap(st.error(), "sqlite migration: ensure schema_migrations: "));
    }
    if (auto st = EnsureTable(ctx, *conn, kCreateRuntimeVersions, "db_runtime_versions", kRuntimeVersionColumns);
        !st) {
      return Fail(Error::Wrap(st.error(), "sqlite migration: ensure db_runtime_versions: "));
    }
    // Worked out again under the lock, because another process may have applied files since the
    // first pass. The table exists by now, hence the literal true.
    auto pending = PendingMigrations(ctx, *conn, *files, true, reapply);
    if (!pending) return Fail(pending.error());
    if (auto st = ApplyPendingMigrations(ctx, *conn, *pending); !st) return st;
    // Checked before COMMIT, so a schema that lacks a required object rolls back the files just
    // applied. The error goes up without a prefix.
    if (auto st = VerifySchema(ctx, *conn, policy.required_schema); !st) return st;
    if (!run.module_name.empty() && !run.target_version.empty()) {
      // The schema version is the last file in byte order, whether or not it ran this time. With
      // no files at all, both values are empty.
      std::string last_name = files->empty() ? "" : files->back().name;
      std::string last_checksum = files->empty() ? "" : files->back().checksum;
      if (auto st = WriteRuntimeVersion(ctx, *conn, run.module_name, run.target_version, last_name, last_checksum);
          !st) {
        return Fail(Error::Wrap(st.error(), "sqlite migration: write runtime version: "));
      }
    }
    if (auto committed = conn->Control(ctx, "COMMIT"); !committed) {
      return Fail(Error::Wrap(committed.error(), "sqlite migration: commit: "));
    }
    return {};
  };
  Status result = in_tx();
  // The rollback uses a background context so that it does not depend on the state of the caller's
  // ctx. Its own outcome is dropped, so the caller sees the error that caused it.
  if (!result) (void)conn->Exec(Context::Background(), "ROLLBACK", {});
  return result;
}

}  // namespace

// Any object_type other than "index" or "column" is reported as a missing table.
std::string SchemaVerificationError::Text() const {
  if (object_type == "index") return fmt::format("sqlite schema verification failed: missing index {} on {}", index, table);
  if (object_type == "column") return fmt::format("sqlite schema verification failed: missing column {}.{}", table, column);
  return fmt::format("sqlite schema verification failed: missing table {}", table);
}

// Stops at the first requirement that is not met, checking the table, then its columns, then its
// indexes. Names are compared exactly, so "Name" does not match a column "name", although SQLite
// itself ignores case there. Run inside the migration's transaction, it also sees objects that are
// not committed yet.
Status VerifySchema(const Context& ctx, ::platform::sqlite::Runner& runner, const std::vector<SchemaRequirement>& required) {
  auto started = std::chrono::steady_clock::now();
  // Builds the error in two forms: the message text, and a detail object that callers get back
  // with As<>(). A blank recovery action is replaced by the default one.
  auto missing = [](const SchemaRequirement& req, std::string type, std::string column, std::string index) {
    auto detail = std::make_shared<SchemaVerificationError>();
    detail->object_type = std::move(type);
    detail->table = req.table;
    detail->column = std::move(column);
    detail->index = std::move(index);
    detail->required_by = req.required_by;
    detail->migration_file = req.migration_file;
    std::string_view recovery = ::platform::text::TrimSpace(req.recovery_action);
    detail->recovery_action = recovery.empty() ? std::string(kDefaultRecoveryAction) : std::string(recovery);
    return Fail(Error(detail->Text()).WithDetail(detail));
  };
  // The whole schema in two reads: a query per required table, column and
  // index took most of the migration check on a grown schema.
  std::set<std::string, std::less<>> tables, indexes, columns;  // columns as "table\0column"
  {
    auto rows = runner.Query(ctx, "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index')", {});
    if (!rows) return Fail(Error::Wrap(rows.error(), "sqlite schema verification: read schema: "));
    while (rows->Next()) {
      std::string type, name;
      if (auto st = rows->Scan(type, name); !st) return Fail(Error::Wrap(st.error(), "sqlite schema verification: "));
      (type == "table" ? tables : indexes).insert(std::move(name));
    }
    // Next() also ends the loop on a read error. Without this check a partial read would be
    // reported as a missing table or index.
    if (auto st = rows->Err(); !st) return Fail(Error::Wrap(st.error(), "sqlite schema verification: read schema: "));
  }
  {
    auto rows = runner.Query(ctx,
                             "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
                             "WHERE m.type = 'table'",
                             {});
    if (!rows) return Fail(Error::Wrap(rows.error(), "sqlite schema verification: read columns: "));
    while (rows->Next()) {
      std::string table, column;
      if (auto st = rows->Scan(table, column); !st) return Fail(Error::Wrap(st.error(), "sqlite schema verification: "));
      // The zero byte keeps pairs apart: without it, table "ab" with column "c" and table "a" with
      // column "bc" would share one key. The lookup below must build its key the same way.
      columns.insert(table + '\0' + column);
    }
    if (auto st = rows->Err(); !st) return Fail(Error::Wrap(st.error(), "sqlite schema verification: read columns: "));
  }
  for (const auto& req : required) {
    // A blank table name drops the whole requirement, its columns and indexes included; a blank
    // column or index drops only itself.
    if (::platform::text::TrimSpace(req.table).empty()) continue;
    if (!tables.contains(req.table)) return missing(req, "table", "", "");
    for (const auto& column : req.columns) {
      if (::platform::text::TrimSpace(column).empty()) continue;
      if (!columns.contains(req.table + '\0' + column)) return missing(req, "column", column, "");
    }
    for (const auto& index : req.indexes) {
      if (::platform::text::TrimSpace(index).empty()) continue;
      // Looked up by name alone, so an index that belongs to another table satisfies the
      // requirement too.
      if (!indexes.contains(index)) return missing(req, "index", "", index);
    }
  }
  logging::Default()->Info("sqlite schema verification завершена", {{"operation", "db.schema_verification"},
                                                                     {"action", "verify_schema"},
                                                                     {"result", "success"},
                                                                     {"db_type", "sqlite"},
                                                                     {"duration_ms", MillisSince(started)}});
  return {};
}

Status MigrateDirWithPolicy(const Context& ctx, ::platform::sqlite::Database& db, std::string_view db_path, std::string_view migrations_dir,
                            const MigrationPolicy& policy) {
  // The module name and version are trimmed once here, so Migrate can use a plain empty() test on
  // them. The current version starts empty and stays so if the run fails before reading it.
  RunInfo run{std::string(db_path), std::string(::platform::text::TrimSpace(policy.module_name)),
              std::string(::platform::text::TrimSpace(policy.module_version)), "", std::string(migrations_dir),
              std::chrono::steady_clock::now()};
  // An index built over a year's table sorts in temporary files, not in the
  // writer's memory; the connection's own choice comes back afterwards.
  int64_t temp_store = 0;
  // The old value is read before it is changed, and && stops at the first failure, so kept is true
  // only if there is a known value to restore.
  const bool kept = db.QueryRow(ctx, "PRAGMA temp_store", {}).Scan(temp_store).has_value() &&
                    db.Exec(ctx, "PRAGMA temp_store = FILE", {}).has_value();
  Status result = Migrate(ctx, db, policy, run);
  // Done after success and failure alike, and after Migrate has ended its transaction. The number
  // is written back as it was read, for example 2 for MEMORY.
  if (kept) (void)db.Exec(ctx, fmt::format("PRAGMA temp_store = {}", temp_store), {});
  LogOutcome(run, result);
  return result;
}

}  // namespace tarvos::platform::sqlite
