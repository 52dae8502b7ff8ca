// The export scope of the storage lifecycle store (every row of the archive
// set as generic maps, with where it came from) and the counts an apply
// checks before it deletes.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/storage/values.h"
#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Result;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Value;
namespace storage = ::tarvos::pos::domain::storage;
namespace wire = ::tarvos::pos::domain::wire;

constexpr std::string_view kNodeIdentity =
    "SELECT i.node_device_id, i.paired_at, d.device_code, d.name, d.type FROM edge_node_identity i "
    "LEFT JOIN devices d ON d.id = i.node_device_id WHERE i.id = 'local'";
constexpr std::string_view kRuntimeVersions =
    "SELECT module_name, module_version, schema_version, checksum_sha256, status, applied_at, updated_at "
    "FROM db_runtime_versions ORDER BY module_name";
constexpr std::string_view kSchemaMigrations =
    "SELECT version, checksum_sha256, status, applied_at FROM schema_migrations ORDER BY version";

// A value as the engine returned it; a byte string reads as text (the
// archive writer replaces what is not UTF-8).
wire::Json ValueJSON(const Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return wire::FloatJSON(*real);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

}  // namespace

Result<std::vector<storage::ArchiveMetadataRow>> StorageStore::QueryRowsAsMaps(const Context& ctx,
                                                                              std::string_view sql,
                                                                              std::span<const Arg> args) {
  std::vector<storage::ArchiveMetadataRow> out;
  auto rows = queryer(ctx).QueryContext(ctx, sql, args);
  if (!rows) return Fail(NormalizeErr(rows.error()));
  const std::vector<std::string> columns = rows->Columns();
  while (rows->Next()) {
    const auto& values = rows->Current();
    storage::ArchiveMetadataRow row;
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) row[columns[i]] = ValueJSON(values[i]);
    out.push_back(std::move(row));
  }
  if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  return out;
}

Result<storage::ArchiveSourceMetadata> StorageStore::ReadSourceMetadata(const Context& ctx) {
  storage::ArchiveSourceMetadata source;
  auto stats = ReadDatabaseStats(ctx);
  if (!stats) return Fail(stats.error());
  source.sqlite = *stats;

  std::optional<std::string> node, paired_at, code, name, type;
  auto identity = queryer(ctx).QueryRow(ctx, kNodeIdentity, {}).Scan(node, paired_at, code, name, type);
  if (!identity && !identity.error().Is(::platform::sqlite::kNoRows)) {
    return Fail(NormalizeErr(identity.error()));
  }
  if (identity) {
    source.source_node_device_id = node.value_or("");
    source.source_paired_at = AnswerTimeText(paired_at.value_or(""));
    source.source_device_code = code.value_or("");
    source.source_device_name = name.value_or("");
    source.source_device_type = type.value_or("");
  }

  auto versions = QueryRowsAsMaps(ctx, kRuntimeVersions, {});
  if (!versions) return Fail(Error::Wrap(versions.error(), "storage archive metadata: "));
  source.runtime_versions = std::move(*versions);
  auto migrations = QueryRowsAsMaps(ctx, kSchemaMigrations, {});
  if (!migrations) return Fail(Error::Wrap(migrations.error(), "storage archive metadata: "));
  source.schema_migrations = std::move(*migrations);
  return source;
}

Result<storage::ArchiveExportScope> StorageStore::BuildStorageArchiveExportScope(const Context& ctx,
                                                                               std::string_view cutoff) {
  std::vector<storage::ArchiveExportRow> rows;
  auto scope = StreamStorageArchiveExportScope(ctx, cutoff, [&](const storage::ArchiveExportRow& row) {
    rows.push_back(row);
    return ::platform::Status{};
  });
  if (!scope) return scope;
  scope->rows = std::move(rows);
  return scope;
}

Result<storage::ArchiveExportScope> StorageStore::StreamStorageArchiveExportScope(const Context& ctx,
                                                                                std::string_view cutoff,
                                                                                const ArchiveRowSink& sink) {
  // Every table in one transaction: a destructive apply or a sale between two
  // statements would otherwise give a torn archive that still verifies.
  storage::ArchiveExportScope scope;
  ::tarvos::platform::tx::TxManager own(db());
  auto read = own.WithinTx(ctx, [&](const Context& tx) -> ::platform::Status {
    auto built = ReadExportScope(tx, cutoff, sink);
    if (!built) return Fail(built.error());
    scope = std::move(*built);
    return {};
  });
  if (!read) return Fail(read.error());
  return scope;
}

Result<storage::ArchiveExportScope> StorageStore::ReadExportScope(const Context& ctx, std::string_view cutoff,
                                                                 const ArchiveRowSink& sink) {
  storage::ArchiveExportScope scope;
  auto source = ReadSourceMetadata(ctx);
  if (!source) return Fail(source.error());
  auto range = ReadArchiveBusinessDateRange(ctx, cutoff);
  if (!range) return Fail(range.error());
  auto blocking = CountScopedBlockingOutbox(ctx, cutoff);
  if (!blocking) return Fail(blocking.error());
  auto open = CountOpenBoundaries(ctx, cutoff);
  if (!open) return Fail(open.error());

  if (*blocking > 0) scope.block_reasons.emplace_back(storage::kReasonPendingEdgeToCloudOutbox);
  if (open->active_orders > 0 || open->open_shifts > 0 || open->open_cash_sessions > 0) {
    scope.block_reasons.emplace_back(storage::kReasonOpenOperationalBoundary);
  }
  scope.blocked = !scope.block_reasons.empty();

  // Read whether or not the scope is blocked: the export records the block.
  int64_t archived = 0;
  storage::ArchiveExportRow row;
  for (const auto& set : ArchiveSets()) {
    const std::string sql = ArchiveRowsStatement(set);
    const std::vector<Arg> args(CutoffPlaceholders(sql), Arg(cutoff));
    auto rows = queryer(ctx).QueryContext(ctx, sql, args);
    if (!rows) return Fail(NormalizeErr(rows.error()));
    const std::vector<std::string> columns = rows->Columns();
    row.table = std::string(set.key);
    int64_t count = 0;
    while (rows->Next()) {
      const auto& values = rows->Current();
      row.row.clear();
      for (size_t i = 0; i < columns.size() && i < values.size(); ++i) row.row[columns[i]] = ValueJSON(values[i]);
      if (auto taken = sink(row); !taken) return Fail(taken.error());
      ++count;
    }
    if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
    scope.counts.AddTableRows(set.key, count);
    archived += count;
  }
  scope.counts.blocking_outbox_messages = *blocking;
  scope.counts.archived_rows = archived;
  scope.business_date_range = *range;
  scope.source = std::move(*source);
  return scope;
}

Result<storage::ArchiveApplyRuntimeScope> StorageStore::BuildStorageArchiveApplyRuntimeScope(
    const Context& ctx, std::string_view cutoff) {
  auto counts = CountArchiveEligible(ctx, cutoff);
  if (!counts) return Fail(counts.error());
  auto open = CountOpenBoundaries(ctx, cutoff);
  if (!open) return Fail(open.error());
  auto blocking = CountScopedBlockingOutbox(ctx, cutoff);
  if (!blocking) return Fail(blocking.error());
  return storage::ArchiveApplyRuntimeScope{*counts, open->active_orders, open->open_shifts, open->open_cash_sessions,
                                           *blocking};
}

}  // namespace tarvos::pos::infra::sqlite
