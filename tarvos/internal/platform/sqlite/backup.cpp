/*
 * Copies a live SQLite database into a new, uniquely named file through the engine's online backup
 * interface. BackupDatabase checks the request, makes the directory, builds a file name from
 * sanitized parts and a UTC stamp, then takes the source connection and lets CopyOnline move the
 * pages. Whatever stops the copy, the unfinished target is removed before the error goes back.
 * BackupBeforeUpgrade is the same path with the action and reason filled in.
 */
#include "tarvos/internal/platform/sqlite/backup.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tarvos/internal/platform/logging/logger.h"
#include "platform/text/text.h"

namespace tarvos::platform::sqlite {

namespace fs = std::filesystem;
using ::platform::Fail;
namespace logging = ::tarvos::platform::logging;

namespace {

// Upper bound on the pages copied between two looks at the context; with 4096-byte pages one step
// moves at most 1 MiB.
constexpr int kPagesPerStep = 256;

// Reads the length from the lead byte and returns 1 for a malformed or cut-off sequence, so a
// caller that advances by the result always moves on and never passes the end. Needs i <
// text.size().
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, hence the 0xC2 floor for
  // two bytes.
  if (n == 0 || i + n > text.size() || (n == 2 && lead < 0xC2)) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 1;
  }
  return n;
}

std::string UTCStamp() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y%m%dT%H%M%SZ}", now);
}

// Copies main into a new file at target; the caller removes the file on failure.
Status CopyOnline(const Context& ctx, sqlite3* source, const std::string& target) {
  sqlite3* dest = nullptr;
  if (sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle, which holds the message: read it before closing.
    Error err = ::platform::sqlite::EngineError(dest);
    sqlite3_close_v2(dest);
    return Fail(err);
  }
  struct CloseDest {
    sqlite3* db;
    ~CloseDest() { sqlite3_close_v2(db); }
  } close_dest{dest};
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (backup == nullptr) return Fail(::platform::sqlite::EngineError(dest));
  while (true) {
    int rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (rc == SQLITE_DONE) {
      // Finish frees the backup object and must run before close_dest closes the connection; it
      // also reports an error met while copying.
      if (sqlite3_backup_finish(backup) != SQLITE_OK) return Fail(::platform::sqlite::EngineError(dest));
      return {};
    }
    if (rc != SQLITE_OK) {
      // A failed step leaves no message on either connection: name its code.
      sqlite3_backup_finish(backup);
      return Fail(fmt::format("sqlite backup: {}", sqlite3_errstr(rc)));
    }
    if (auto err = ctx.Err()) {
      sqlite3_backup_finish(backup);
      return Fail(*err);
    }
  }
}

}  // namespace

std::string SanitizeFilenameToken(std::string_view text) {
  std::string_view trimmed = ::platform::text::TrimSpace(text);
  if (trimmed.empty()) return "unknown";
  std::string out;
  for (size_t i = 0; i < trimmed.size();) {
    size_t n = Utf8SequenceLength(trimmed, i);
    char c = trimmed[i];
    // A whole multi-byte character yields one '_', not one per byte: a two-byte Cyrillic letter
    // moves i by 2 and adds one character. A stray byte such as 0xFF has length 1 but fails the
    // ASCII ranges.
    bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_');
    out += keep ? c : '_';
    i += n;
  }
  return out;
}

Result<std::string> BackupDatabase(const Context& ctx, ::platform::sqlite::Database& db, const BackupRequest& request) {
  auto started = std::chrono::steady_clock::now();
  std::string action(::platform::text::TrimSpace(request.action));
  if (::platform::text::TrimSpace(request.db_path).empty()) return Fail("sqlite backup failed: db path is required");

  fs::path dir = ::platform::text::TrimSpace(request.backup_dir).empty() ? fs::path(request.db_path).parent_path() / "backups"
                                                      : fs::path(request.backup_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(fmt::format("mkdir {}: {}", dir.string(), ec.message()));

  std::string name = SanitizeFilenameToken(request.module_name) + "_" +
                     SanitizeFilenameToken(action.empty() ? "backup" : action);
  // One known version is enough to add both: blank and "0.1.26" give "_unknown_to_0.1.26".
  if (!::platform::text::TrimSpace(request.current_version).empty() || !::platform::text::TrimSpace(request.target_version).empty()) {
    name += "_" + SanitizeFilenameToken(request.current_version) + "_to_" +
            SanitizeFilenameToken(request.target_version);
  }
  name += "_" + UTCStamp();
  // Two backups within one second must both succeed: the second takes a suffix.
  fs::path target = dir / (name + ".db");
  for (int suffix = 2;; ++suffix) {
    // symlink_status does not follow links, so a dangling link also counts as taken. A missing
    // file may set ec as well, which is why that one code is let through as a free name.
    bool exists = fs::exists(fs::symlink_status(target, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(fmt::format("stat {}: {}", target.string(), ec.message()));
    }
    if (!exists) break;
    target = dir / fmt::format("{}_{}.db", name, suffix);
  }

  auto conn = db.Acquire(ctx);
  if (!conn) return Fail(Error::Wrap(conn.error(), "sqlite backup failed: acquire source connection: "));
  if (auto copied = CopyOnline(ctx, conn->Raw(), target.string()); !copied) {
    // CopyOnline has closed its handle by now. The removal's own result is ignored so that the
    // copy's error is the one returned.
    fs::remove(target, ec);
    return Fail(copied.error());
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  logging::Default()->Info("sqlite online backup создан",
                           {{"operation", "db.backup"},
                            {"action", action.empty() ? "backup" : action},
                            {"result", "success"},
                            {"db_type", "sqlite"},
                            {"backup_method", "sqlite_online_backup"},
                            {"db_path", request.db_path},
                            {"backup_path", target.string()},
                            {"module_name", request.module_name},
                            {"current_version", request.current_version},
                            {"target_version", request.target_version},
                            {"reason", request.reason},
                            {"duration_ms", static_cast<int64_t>(elapsed.count())}});
  return target.string();
}

Status BackupBeforeUpgrade(const Context& ctx, ::platform::sqlite::Database& db, std::string_view db_path, std::string_view backup_dir,
                           std::string_view module_name, std::string_view current_version,
                           std::string_view target_version) {
  // Filled by position: all seven fields are strings, so a changed order in BackupRequest would
  // still compile and mix them up.
  BackupRequest request{std::string(db_path),         std::string(backup_dir),     "backup_before_upgrade",
                        std::string(module_name),     std::string(current_version), std::string(target_version),
                        "startup_migration"};
  auto path = BackupDatabase(ctx, db, request);
  if (!path) return Fail(path.error());
  return {};
}

}  // namespace tarvos::platform::sqlite
