/*
 * Turns the records of an archive into JSON and back: the data file's rows, the source details,
 * and the manifest with its tables. Encoding fixes the key order, which makes a data line
 * reproducible through ArchiveLine. Decoding goes through DecodeKnownKeys, which is given the
 * known fields in a callback; ArchiveMetadataRow has no fixed columns and is read by hand. Since
 * unknown keys are ignored, a key added to an encoder but not to its decoder is lost silently
 * instead of failing.
 */
#include "tarvos/internal/pos/domain/storage/archive.h"

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/json_fields.h"

namespace tarvos::pos::domain::storage {

wire::Json ArchiveMetadataRow::ToJSON() const {
  wire::Json j = wire::Json::object();
  // The base std::map iterates in ascending byte order and the JSON object keeps insertion order,
  // which gives the sorted keys. An unordered container would break the format.
  for (const auto& [column, value] : *this) j[column] = value;
  return j;
}

::platform::Result<ArchiveMetadataRow> ArchiveMetadataRow::FromJSON(const wire::Json& j) {
  ArchiveMetadataRow row;
  // Must come before the object check, which would refuse null.
  if (j.is_null()) return row;
  if (!j.is_object()) {
    // Arrays, strings, numbers and booleans end here as ErrInvalidOperation.
    return std::unexpected(Errorf(ErrInvalidOperation, "json: cannot unmarshal non-object into ArchiveMetadataRow"));
  }
  // Values stay raw JSON with no conversion to a column type, so a null column remains present as
  // null.
  for (const auto& [column, value] : j.items()) row.emplace(column, value);
  return row;
}

// "table" has to be put first, since the call order is the order in the line.
wire::Json ArchiveExportRow::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "table", table);
  wire::Put(j, "row", row);
  return j;
}

// A row of table "t" with columns b = 2 and a = 1 gives {"table":"t","row":{"a":1,"b":2}}. The
// caller adds the line feed.
std::string ArchiveLine(const ArchiveExportRow& row) { return wire::Marshal(row.ToJSON()); }

::platform::Result<ArchiveExportRow> ArchiveExportRow::FromJSON(const wire::Json& j) {
  // The lambda captures nothing and works only on the reader and value passed in; the helper
  // returns the finished value or the error.
  return DecodeKnownKeys<ArchiveExportRow>(j, "ArchiveExportRow", [](auto& r, ArchiveExportRow& v) {
    r.Field("table", v.table)
        .Field("row", v.row);
  });
}

wire::Json ArchiveSourceMetadata::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "sqlite", sqlite);
  // From here on empty strings and empty lists drop their keys, so only "sqlite" is certain to be
  // present.
  wire::PutOmitEmpty(j, "source_node_device_id", source_node_device_id);
  wire::PutOmitEmpty(j, "source_device_code", source_device_code);
  wire::PutOmitEmpty(j, "source_device_name", source_device_name);
  wire::PutOmitEmpty(j, "source_device_type", source_device_type);
  wire::PutOmitEmpty(j, "source_paired_at", source_paired_at);
  wire::PutOmitEmpty(j, "runtime_versions", runtime_versions);
  wire::PutOmitEmpty(j, "schema_migrations", schema_migrations);
  return j;
}

::platform::Result<ArchiveSourceMetadata> ArchiveSourceMetadata::FromJSON(const wire::Json& j) {
  return DecodeKnownKeys<ArchiveSourceMetadata>(j, "ArchiveSourceMetadata", [](auto& r, ArchiveSourceMetadata& v) {
    r.Field("sqlite", v.sqlite)
        .Field("source_node_device_id", v.source_node_device_id)
        .Field("source_device_code", v.source_device_code)
        .Field("source_device_name", v.source_device_name)
        .Field("source_device_type", v.source_device_type)
        .Field("source_paired_at", v.source_paired_at)
        .Field("runtime_versions", v.runtime_versions)
        .Field("schema_migrations", v.schema_migrations);
  });
}

wire::Json ArchiveTableManifest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "name", name);
  // Written even at 0, so an empty table is still listed with its count.
  wire::Put(j, "rows", rows);
  wire::Put(j, "payload_included", payload_included);
  wire::Put(j, "content", content);
  return j;
}

::platform::Result<ArchiveTableManifest> ArchiveTableManifest::FromJSON(const wire::Json& j) {
  return DecodeKnownKeys<ArchiveTableManifest>(j, "ArchiveTableManifest", [](auto& r, ArchiveTableManifest& v) {
    r.Field("name", v.name)
        .Field("rows", v.rows)
        .Field("payload_included", v.payload_included)
        .Field("content", v.content);
  });
}

wire::Json ArchiveManifest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "version", version);
  wire::Put(j, "mode", mode);
  wire::Put(j, "result_mode", result_mode);
  wire::Put(j, "destructive_apply_supported", destructive_apply_supported);
  wire::Put(j, "runtime_rows_deleted", runtime_rows_deleted);
  wire::Put(j, "generated_at", generated_at);
  wire::Put(j, "archive_id", archive_id);
  wire::Put(j, "cutoff_business_date_local", cutoff_business_date_local);
  // The one key of the manifest that is left out when empty; the other strings are written even if
  // blank.
  wire::PutOmitEmpty(j, "reason", reason);
  wire::Put(j, "archive_path", archive_path);
  wire::Put(j, "manifest_path", manifest_path);
  wire::Put(j, "sha256", sha256);
  wire::Put(j, "counts", counts);
  wire::Put(j, "business_date_range", business_date_range);
  // An unset table list is written as null, an empty one as an empty array; the block reasons
  // below follow the same rule.
  PutNullable(j, "tables", tables);
  wire::Put(j, "source", source);
  wire::Put(j, "blocked", blocked);
  PutNullable(j, "block_reasons", block_reasons);
  wire::Put(j, "financial_ledger_protected", financial_ledger_protected);
  wire::Put(j, "immutable_snapshots_protected", immutable_snapshots_protected);
  wire::Put(j, "export_created", export_created);
  return j;
}

::platform::Result<ArchiveManifest> ArchiveManifest::FromJSON(const wire::Json& j) {
  // Keep this list in step with ToJSON: a key forgotten here leaves its member at the default,
  // with no error to show it.
  return DecodeKnownKeys<ArchiveManifest>(j, "ArchiveManifest", [](auto& r, ArchiveManifest& v) {
    r.Field("version", v.version)
        .Field("mode", v.mode)
        .Field("result_mode", v.result_mode)
        .Field("destructive_apply_supported", v.destructive_apply_supported)
        .Field("runtime_rows_deleted", v.runtime_rows_deleted)
        .Field("generated_at", v.generated_at)
        .Field("archive_id", v.archive_id)
        .Field("cutoff_business_date_local", v.cutoff_business_date_local)
        .Field("reason", v.reason)
        .Field("archive_path", v.archive_path)
        .Field("manifest_path", v.manifest_path)
        .Field("sha256", v.sha256)
        .Field("counts", v.counts)
        .Field("business_date_range", v.business_date_range)
        .Field("tables", v.tables)
        .Field("source", v.source)
        .Field("blocked", v.blocked)
        .Field("block_reasons", v.block_reasons)
        .Field("financial_ledger_protected", v.financial_ledger_protected)
        .Field("immutable_snapshots_protected", v.immutable_snapshots_protected)
        .Field("export_created", v.export_created);
  });
}


}  // namespace tarvos::pos::domain::storage
