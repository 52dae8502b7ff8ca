// The export scope of the storage lifecycle store (every row of the archive
// set as generic maps or as the data file's lines, with where it came from)
// and the counts an apply checks before it deletes.
#include <algorithm>
#include <charconv>
#include <numeric>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvos/internal/pos/domain/storage/values.h"
#include "tarvos/internal/pos/domain/wire/marshal_string.h"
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

// The LEFT JOIN keeps the identity row when devices has no match for its id; the three device
// columns then come back null. The column order is the one ReadSourceMetadata scans into, so the
// two change together.
constexpr std::string_view kNodeIdentity =
    "SELECT i.node_device_id, i.paired_at, d.device_code, d.name, d.type FROM edge_node_identity i "
    "LEFT JOIN devices d ON d.id = i.node_device_id WHERE i.id = 'local'";
// The column names here become the keys of the metadata maps, so renaming or aliasing one changes
// the archive's content. The ORDER BY makes the list come out the same way for the same rows.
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
  // Null lands here, as does any alternative not tested above.
  return nullptr;
}

// A value as ValueJSON's JSON text.
void AppendValue(std::string& out, const Value& value) {
  // The alternatives tested here must stay those of ValueJSON, with the same text for each: a type
  // handled in one and not the other would make the streamed lines differ from the gathered rows.
  if (const auto* text = std::get_if<std::string>(&value)) {
    wire::AppendMarshaledString(out, *text);
  } else if (const auto* number = std::get_if<int64_t>(&value)) {
    // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out
    // of room and ec needs no test.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *number);
    out.append(digits, end);
  } else if (const auto* real = std::get_if<double>(&value)) {
    // Reals take the same FloatJSON route as in ValueJSON, so a number is spelled alike in both
    // forms; to_chars could choose another spelling.
    out += wire::Marshal(wire::FloatJSON(*real));
  } else {
    out += "null";
  }
}

// Gathers the rows as maps, as they are given.
class RowsAsMaps final : public StorageStore::ScopeRowVisitor {
 public:
  // The vector is held by reference and filled in place, so it must outlive the visitor.
  explicit RowsAsMaps(std::vector<storage::ArchiveExportRow>& rows) : rows_(rows) {}
  void BeginSet(std::string_view key, const std::vector<std::string>& columns) override {
    table_ = std::string(key);
    columns_ = columns;
  }
  ::platform::Status Row(const std::vector<Value>& values) override {
    storage::ArchiveExportRow row;
    row.table = table_;
    // Assigning by name means a repeated column keeps its last value: columns b, a, b with values
    // 1, 2, 3 give a=2 and b=3. RowsAsLines has to reach the same result without a map.
    for (size_t i = 0; i < columns_.size() && i < values.size(); ++i) row.row[columns_[i]] = ValueJSON(values[i]);
    rows_.push_back(std::move(row));
    return {};
  }

 private:
  std::vector<storage::ArchiveExportRow>& rows_;
  std::string table_;
  std::vector<std::string> columns_;
};

// Puts each row's line together from its columns: the text ArchiveLine
// gives for the row as RowsAsMaps gathers it (the keys in ascending byte
// order, a repeated name once with its last value), without building the
// map, the JSON value or the text a second time. The keys are escaped once
// a set.
class RowsAsLines final : public StorageStore::ScopeRowVisitor {
 public:
  explicit RowsAsLines(const ports::StorageLifecycleRepository::ArchiveLineSink& sink) : sink_(sink) {}
  // Does the work that is the same for every row of a set: the opening text up to the row's brace,
  // and the escaped keys in output order. It must run before the set's first Row, which only fills
  // in values.
  void BeginSet(std::string_view key, const std::vector<std::string>& columns) override {
    table_ = std::string(key);
    prefix_ = R"({"table":)";
    wire::AppendMarshaledString(prefix_, key);
    prefix_ += R"(,"row":{)";
    // Positions are sorted rather than names, because Row needs to know which value belongs to
    // each key.
    std::vector<size_t> order(columns.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Stability matters for repeated names: equal ones stay in column order, so the last of a run
    // is the last column.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return columns[a] < columns[b]; });
    keys_.clear();
    for (size_t k = 0; k < order.size(); ++k) {
      // Keeps only the last of a run of equal names. Columns b, a, b sort to positions 1, 0, 2;
      // position 0 is skipped because the next name is also b, leaving a from column 1 and b from
      // column 2.
      if (k + 1 < order.size() && columns[order[k + 1]] == columns[order[k]]) continue;
      Key key{order[k], {}};
      wire::AppendMarshaledString(key.text, columns[order[k]]);
      key.text += ':';
      keys_.push_back(std::move(key));
    }
  }
  ::platform::Status Row(const std::vector<Value>& values) override {
    // Assigning to the member reuses its storage from row to row; the next row overwrites the
    // text.
    line_ = prefix_;
    bool first = true;
    for (const auto& key : keys_) {
      // A row shorter than its column list leaves the key out, as the map form does. Since the
      // first key may be the one skipped, the comma depends on a flag and not on the position.
      if (key.column >= values.size()) continue;
      if (!first) line_ += ',';
      first = false;
      line_ += key.text;
      AppendValue(line_, values[key.column]);
    }
    line_ += "}}";
    // The sink's status is returned as it is, so a sink that fails ends the whole read.
    return sink_(table_, line_);
  }

 private:
  struct Key {
    size_t column;
    std::string text;  // the escaped name and its colon
  };
  // A reference, not a copy: the sink must live as long as the visitor.
  const ports::StorageLifecycleRepository::ArchiveLineSink& sink_;
  std::string table_;
  std::string prefix_;
  std::vector<Key> keys_;
  std::string line_;
};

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
  // Next returns false both at the end and on a failure, so without this test a broken read would
  // pass for a shorter, complete list.
  if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  return out;
}

Result<storage::ArchiveSourceMetadata> StorageStore::ReadSourceMetadata(const Context& ctx) {
  storage::ArchiveSourceMetadata source;
  auto stats = ReadDatabaseStats(ctx);
  if (!stats) return Fail(stats.error());
  source.sqlite = *stats;

  // Optional because a column may be null, above all the device columns when the join finds
  // nothing; nulls become empty strings below.
  std::optional<std::string> node, paired_at, code, name, type;
  auto identity = queryer(ctx).QueryRow(ctx, kNodeIdentity, {}).Scan(node, paired_at, code, name, type);
  // Having no 'local' row is not a failure: the source_ fields keep their defaults and the export
  // goes on. Any other error stops it.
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
  RowsAsMaps visitor(rows);
  auto scope = ReadExportScopeInTx(ctx, cutoff, visitor);
  if (!scope) return scope;
  scope->rows = std::move(rows);
  return scope;
}

// Lines reach the sink while the read is still running, before the counts and block reasons are
// returned. If a later row or set fails, the sink has already taken the earlier lines, so the
// caller must discard them. The returned scope carries no rows.
Result<storage::ArchiveExportScope> StorageStore::StreamStorageArchiveExportScope(const Context& ctx,
                                                                                std::string_view cutoff,
                                                                                const ArchiveLineSink& sink) {
  RowsAsLines visitor(sink);
  return ReadExportScopeInTx(ctx, cutoff, visitor);
}

Result<storage::ArchiveExportScope> StorageStore::ReadExportScopeInTx(const Context& ctx, std::string_view cutoff,
                                                                     ScopeRowVisitor& visit) {
  // Every table in one snapshot: a destructive apply or a sale between two
  // statements would otherwise give a torn archive that still verifies. A
  // read transaction on a reader, so sales go on while a month is written
  // out (a year's month takes seconds), and its sorts spill to files.
  storage::ArchiveExportScope scope;
  // The reads must use the context handed to the lambda, since queryer picks its connection from
  // the context it is given. The callback returns only a status, so the scope leaves through the
  // captured variable.
  auto read = InOneSnapshot(ctx, [&](const Context& snapshot) -> ::platform::Status {
    auto built = ReadExportScope(snapshot, cutoff, visit);
    if (!built) return Fail(built.error());
    scope = std::move(*built);
    return {};
  });
  if (!read) return Fail(read.error());
  return scope;
}

// The metadata, date range and block counts are read before any row, so a failure in one of them
// ends the export before the visitor is called.
Result<storage::ArchiveExportScope> StorageStore::ReadExportScope(const Context& ctx, std::string_view cutoff,
                                                                 ScopeRowVisitor& visit) {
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
  // Any mix of open orders, shifts and cash sessions adds this reason once: 2 active orders and 1
  // open shift still give one entry.
  if (open->active_orders > 0 || open->open_shifts > 0 || open->open_cash_sessions > 0) {
    scope.block_reasons.emplace_back(storage::kReasonOpenOperationalBoundary);
  }
  scope.blocked = !scope.block_reasons.empty();

  // Read whether or not the scope is blocked: the export records the block.
  int64_t archived = 0;
  for (const auto& set : ArchiveSets()) {
    const std::string sql = ArchiveRowsStatement(set);
    // Each placeholder in a set's statement stands for the cutoff, and their number varies: the
    // orders set has one, while the event summary has six, one for each aggregate type. The count
    // is of '?' characters in the text, so a set's SQL must not contain one in a literal.
    const std::vector<Arg> args(CutoffPlaceholders(sql), Arg(cutoff));
    auto rows = queryer(ctx).QueryContext(ctx, sql, args);
    if (!rows) return Fail(NormalizeErr(rows.error()));
    // Called even for a set without rows, which is then recorded with a count of 0.
    visit.BeginSet(set.key, rows->Columns());
    int64_t count = 0;
    while (rows->Next()) {
      if (auto taken = visit.Row(rows->Current()); !taken) return Fail(taken.error());
      ++count;
    }
    // Tested before the count is recorded, so a set cut short by an error is never counted as
    // whole.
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

// Opens no snapshot of its own: whether the three reads see the same state depends on the context
// the caller passes. The first failure is returned and no partial scope is given.
Result<storage::ArchiveApplyRuntimeScope> StorageStore::BuildStorageArchiveApplyRuntimeScope(
    const Context& ctx, std::string_view cutoff) {
  auto counts = CountArchiveEligible(ctx, cutoff);
  if (!counts) return Fail(counts.error());
  auto open = CountOpenBoundaries(ctx, cutoff);
  if (!open) return Fail(open.error());
  auto blocking = CountScopedBlockingOutbox(ctx, cutoff);
  if (!blocking) return Fail(blocking.error());
  // The fields are filled by position, and several are plain counts, so reordering them in the
  // struct would swap figures without a compile error.
  return storage::ArchiveApplyRuntimeScope{*counts, open->active_orders, open->open_shifts, open->open_cash_sessions,
                                           *blocking};
}

}  // namespace tarvos::pos::infra::sqlite
