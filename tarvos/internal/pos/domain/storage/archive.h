// An archive as written: the rows of the data file, the manifest file and where
// the archive came from, plus the scopes the store hands the storage service.
// The file records decode leniently (unknown keys are ignored) because they are
// read back from files, never from requests. Plain values; thread-safe as values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/storage/counts.h"
#include "tarvos/internal/pos/domain/storage/status.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// One database row as the store read it, by column name. Its JSON object has
// the keys in ascending byte order, as the archive format requires.
struct ArchiveMetadataRow : std::map<std::string, wire::Json> {
  using std::map<std::string, wire::Json>::map;

  wire::Json ToJSON() const;
  // Any object; null gives an empty row.
  static ::platform::Result<ArchiveMetadataRow> FromJSON(const wire::Json& j);
};

// One line of the data file: exactly "table", then "row".
struct ArchiveExportRow {
  // A table name, or one of the two summary names.
  std::string table;
  ArchiveMetadataRow row;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveExportRow> FromJSON(const wire::Json& j);
};

// The row's line of the data file: its JSON text, without the line feed.
std::string ArchiveLine(const ArchiveExportRow& row);

// Where an archive came from.
struct ArchiveSourceMetadata {
  // Of the source database at export.
  SQLiteDatabaseStats sqlite;
  std::string source_node_device_id;
  std::string source_device_code;
  std::string source_device_name;
  std::string source_device_type;
  // As stored.
  std::string source_paired_at;
  // By module name.
  std::vector<ArchiveMetadataRow> runtime_versions;
  // By version.
  std::vector<ArchiveMetadataRow> schema_migrations;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveSourceMetadata> FromJSON(const wire::Json& j);
};

// One table of a written archive.
struct ArchiveTableManifest {
  std::string name;
  // Lines of that table in the data file.
  int64_t rows = 0;
  bool payload_included = false;
  std::string content;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveTableManifest> FromJSON(const wire::Json& j);
};

// The manifest file of an archive, and the result of the export.
struct ArchiveManifest {
  std::string version;
  std::string mode;
  std::string result_mode;
  bool destructive_apply_supported = false;
  // The export deletes nothing.
  bool runtime_rows_deleted = false;
  TimePoint generated_at = kZeroTime;
  std::string archive_id;
  std::string cutoff_business_date_local;
  // The operator's reason, trimmed.
  std::string reason;
  // Absolute path of the data file.
  std::string archive_path;
  // Absolute path of this manifest.
  std::string manifest_path;
  // Of the data file's bytes, 64 lower-case hexadecimal digits.
  std::string sha256;
  ArchiveExportCounts counts;
  BusinessDateRange business_date_range;
  std::optional<std::vector<ArchiveTableManifest>> tables;
  ArchiveSourceMetadata source;
  // Open boundaries or unsent edge-to-cloud rows in the scope at export.
  bool blocked = false;
  std::optional<std::vector<std::string>> block_reasons;
  bool financial_ledger_protected = false;
  bool immutable_snapshots_protected = false;
  bool export_created = false;

  wire::Json ToJSON() const;
  static ::platform::Result<ArchiveManifest> FromJSON(const wire::Json& j);
};

// What the store reads for an export; never serialised.
struct ArchiveExportScope {
  ArchiveExportCounts counts;
  BusinessDateRange business_date_range;
  ArchiveSourceMetadata source;
  std::vector<std::string> block_reasons;
  bool blocked = false;
  // In file order.
  std::vector<ArchiveExportRow> rows;
};

// What the store counts before an apply; never serialised.
struct ArchiveApplyRuntimeScope {
  // Of the rows now eligible in the database.
  ArchiveExportCounts counts;
  int64_t active_orders = 0;
  int64_t open_shifts = 0;
  int64_t open_cash_sessions = 0;
  int64_t blocking_outbox_messages = 0;
};

// What the destructive apply did; never serialised.
struct ArchiveApplyOutcome {
  // The rows deleted, counted before the delete.
  ArchiveExportCounts deleted;
  // The compaction after the commit failed; the rows are gone all the same.
  std::optional<::platform::Error> compaction_error;
};

// Detail of a refused destructive apply: the reason codes that the apply
// found inside its own transaction, where nothing was deleted.
struct ArchiveApplyRefusal final : ::platform::ErrorDetail {
  explicit ArchiveApplyRefusal(std::vector<std::string> codes) : reasons(std::move(codes)) {}
  std::vector<std::string> reasons;
};

}  // namespace tarvos::pos::domain::storage
