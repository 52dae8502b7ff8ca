// The archive export: the scope's rows as "archive.jsonl" (hashed while
// written, never read back) and "manifest.json" beside it, in a new
// directory. Each file is flushed to the disk and closed before the next
// step, and the directory entries are flushed too: a manifest exists only
// when the data file it describes is complete on disk, and a failed export
// leaves nothing of its own behind.
#include <array>
#include <filesystem>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/app/storage/sha256.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::app::storage {
namespace {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
namespace domain = ::tarvos::pos::domain;
namespace files = ::tarvos::platform::files;
namespace wire = ::tarvos::pos::domain::wire;

// Bytes gathered before one write.
constexpr size_t kWriteChunk = 64 * 1024;
// Bytes written between two starts of their writeback: the disk writes the
// file while the rows are read, and the final flush waits for the last few.
constexpr size_t kWritebackEvery = 8 * 1024 * 1024;

// A file creation refused because the file exists is a conflict, not a fault.
Error CreateError(const Error& cause, std::string_view prefix) {
  if (cause.Is(files::kExist)) return domain::Errorf(domain::ErrDuplicateResource, std::string(prefix) + cause.Text());
  return Error::Wrap(cause, prefix);
}

struct WrittenData {
  std::string sha256;
  std::map<std::string, int64_t, std::less<>> lines;
};

// The data file, one JSON line per row as the rows arrive, hashed as it is
// written; only a chunk is held at a time.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(std::unique_ptr<files::WritableFile> file) : file_(std::move(file)) {}

  Status Append(std::string_view table, std::string_view line) {
    buffer_ += line;
    buffer_ += '\n';
    // A set's lines come together: one look-up per set.
    if (count_ == nullptr || table != counted_table_) {
      auto it = written_.lines.find(table);
      if (it == written_.lines.end()) it = written_.lines.emplace(std::string(table), 0).first;
      count_ = &it->second;
      counted_table_ = it->first;
    }
    ++*count_;
    return buffer_.size() >= kWriteChunk ? Flush() : Status{};
  }

  Result<WrittenData> Finish() {
    if (!buffer_.empty()) {
      if (auto done = Flush(); !done) return Fail(done.error());
    }
    if (auto synced = file_->Sync(); !synced) return Fail(Error::Wrap(synced.error(), "storage archive write: "));
    if (auto closed = file_->Close(); !closed) return Fail(Error::Wrap(closed.error(), "storage archive close: "));
    written_.sha256 = hash_.HexDigest();
    return std::move(written_);
  }

 private:
  Status Flush() {
    hash_.Update(buffer_);
    auto done = file_->Write(buffer_);
    unwritten_back_ += buffer_.size();
    buffer_.clear();
    if (done && unwritten_back_ >= kWritebackEvery) {
      done = file_->StartWriteback();
      unwritten_back_ = 0;
    }
    if (!done) return Fail(Error::Wrap(done.error(), "storage archive write: "));
    return {};
  }

  std::unique_ptr<files::WritableFile> file_;
  WrittenData written_;
  Sha256 hash_;
  std::string buffer_;
  size_t unwritten_back_ = 0;  // bytes written since the last writeback started
  int64_t* count_ = nullptr;
  std::string_view counted_table_;  // a key of written_.lines
};

// A manifest that did not reach the disk whole is removed, so none claims an
// archive the export reported as failed.
Status WriteManifest(files::FileSystem& fs, const std::string& dir, const std::string& path,
                     const domain_storage::ArchiveManifest& manifest) {
  auto file = fs.CreateNew(path, kArchiveFileMode);
  if (!file) return Fail(CreateError(file.error(), "storage archive manifest write: "));
  auto failed = [&](const Error& err, std::string_view prefix) {
    file->reset();
    (void)fs.Remove(path);  // best effort: the write error is the one reported
    return Fail(Error::Wrap(err, prefix));
  };
  if (auto done = (*file)->Write(wire::MarshalIndent(manifest.ToJSON(), 2) + "\n"); !done) {
    return failed(done.error(), "storage archive manifest write: ");
  }
  if (auto synced = (*file)->Sync(); !synced) return failed(synced.error(), "storage archive manifest write: ");
  if (auto closed = (*file)->Close(); !closed) return failed(closed.error(), "storage archive manifest close: ");
  if (auto synced = fs.SyncDir(dir); !synced) return failed(synced.error(), "storage archive manifest write: ");
  return {};
}

// The eighteen entries of a written archive, always all, in this order.
std::vector<domain_storage::ArchiveTableManifest> ArchiveTableManifest(
    const std::map<std::string, int64_t, std::less<>>& lines) {
  constexpr std::string_view kTables[] = {
      "orders", "order_lines", "order_line_modifiers", "order_line_discounts", "order_surcharges", "prechecks",
      "precheck_lines", "precheck_line_modifiers", "precheck_discounts", "precheck_surcharges", "precheck_taxes",
      "payments", "payment_attempts", "checks", "financial_operations", "financial_operation_items",
      domain_storage::kLocalEventLogSummaryTable, domain_storage::kOutboxSummaryTable};
  std::vector<domain_storage::ArchiveTableManifest> tables;
  for (std::string_view name : kTables) {
    const bool summary =
        name == domain_storage::kLocalEventLogSummaryTable || name == domain_storage::kOutboxSummaryTable;
    auto it = lines.find(name);
    tables.push_back(domain_storage::ArchiveTableManifest{
        std::string(name), it == lines.end() ? 0 : it->second, !summary,
        std::string(summary ? domain_storage::kTableContentSummaryWithoutPayload : domain_storage::kTableContentRows)});
  }
  return tables;
}

}  // namespace

void Service::RemoveUnfinishedExports(const std::string& base) {
  auto names = files_.ListDir(base);
  if (!names) return;  // no archive directory yet, or unreadable: the export itself reports that
  for (const std::string& name : *names) {
    const std::string dir = (std::filesystem::path(base) / name).string();
    {
      std::lock_guard lock(running_->mu);
      if (running_->dirs.contains(dir)) continue;
    }
    // Exactly what a kill between the data file and the manifest leaves: a
    // directory holding the data file alone. Anything else is not ours to judge.
    auto entries = files_.ListDir(dir);
    if (!entries || entries->size() != 1 || entries->front() != domain_storage::kArchiveDataFileName) continue;
    const std::string data = (std::filesystem::path(dir) / domain_storage::kArchiveDataFileName).string();
    if (auto removed = files_.Remove(data); !removed) continue;
    (void)files_.Remove(dir);  // refused if something appeared meanwhile
  }
}

Result<domain_storage::ArchiveManifest> Service::ExportArchive(const ::platform::Context& ctx,
                                                               const ArchiveExportCommand& command) {
  shared::Audit audit{"edge.storage", "storage_archive.export", "storage_archive", "", "write", command.meta};
  const std::string requested(::platform::text::TrimSpace(command.cutoff_business_date_local));
  const std::string reason(::platform::text::TrimSpace(command.reason));
  shared::AuditAttempt("archive export requested",
                       {{"cutoff_business_date_local", requested}, {"reason_provided", !reason.empty()}}, audit);
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("archive export denied", {}, audit, gate.error());
    return Fail(gate.error());
  }
  auto cutoff = ValidateCutoff(command.cutoff_business_date_local);
  if (!cutoff) {
    shared::AuditOutcome("archive export rejected", {}, audit, cutoff.error());
    return Fail(cutoff.error());
  }
  const auto generated_at = clock_.Now();
  const std::string archive_id = ids_.NewID();
  audit.data_object_id = archive_id;
  auto fail = [&](const Error& err) {
    shared::AuditOutcome("archive export failed", {}, audit, err);
    return Fail(err);
  };

  auto base = ArchiveBase();
  if (!base) return fail(base.error());
  const std::string dir = (std::filesystem::path(*base) / archive_id).string();
  {
    std::lock_guard lock(running_->mu);
    running_->dirs.insert(dir);
  }
  struct Running {
    RunningExports& exports;
    const std::string& dir;
    ~Running() {
      std::lock_guard lock(exports.mu);
      exports.dirs.erase(dir);
    }
  } running{*running_, dir};
  RemoveUnfinishedExports(*base);
  if (auto made = files_.MakeDirs(dir, kArchiveDirMode); !made) {
    return fail(Error::Wrap(made.error(), "storage archive export mkdir: "));
  }
  domain_storage::ArchiveManifest manifest;
  manifest.archive_path = (std::filesystem::path(dir) / domain_storage::kArchiveDataFileName).string();
  manifest.manifest_path = (std::filesystem::path(dir) / domain_storage::kArchiveManifestFileName).string();
  // From here a failure takes back what this export wrote: a partial data
  // file on a full disk would keep the last free space. A file that was
  // there before (an id used twice) is not ours to remove, and the
  // directory goes only when it is empty.
  bool data_created = false;
  auto fail_and_clean = [&](const Error& err) {
    if (data_created) (void)files_.Remove(manifest.archive_path);  // best effort: err is what is reported
    (void)files_.Remove(dir);                                        // refused while not empty
    return fail(err);
  };
  if (auto synced = files_.SyncDir(*base); !synced) {
    return fail_and_clean(Error::Wrap(synced.error(), "storage archive export mkdir: "));
  }

  // The rows go to the file as the store reads them, so a month's export
  // holds one chunk in memory rather than the month.
  auto file = files_.CreateNew(manifest.archive_path, kArchiveFileMode);
  if (!file) return fail_and_clean(CreateError(file.error(), "storage archive write: "));
  data_created = true;
  ArchiveWriter writer(std::move(*file));
  auto scope = ports_.lifecycle.StreamStorageArchiveExportScope(
      ctx, *cutoff, [&](std::string_view table, std::string_view line) { return writer.Append(table, line); });
  if (!scope) return fail_and_clean(scope.error());
  auto data = writer.Finish();
  if (!data) return fail_and_clean(data.error());
  if (auto synced = files_.SyncDir(dir); !synced) {
    return fail_and_clean(Error::Wrap(synced.error(), "storage archive write: "));
  }

  manifest.version = std::string(domain_storage::kArchiveManifestVersion);
  manifest.mode = std::string(domain_storage::kModeExportOnly);
  manifest.result_mode = std::string(domain_storage::kModeExportOnly);
  manifest.destructive_apply_supported = true;
  manifest.runtime_rows_deleted = false;
  manifest.generated_at = generated_at;
  manifest.archive_id = archive_id;
  manifest.cutoff_business_date_local = *cutoff;
  manifest.reason = reason;
  manifest.sha256 = data->sha256;
  manifest.counts = scope->counts;
  manifest.business_date_range = scope->business_date_range;
  manifest.tables = ArchiveTableManifest(data->lines);
  manifest.source = std::move(scope->source);
  manifest.blocked = scope->blocked;
  manifest.block_reasons = std::move(scope->block_reasons);
  manifest.financial_ledger_protected = true;
  manifest.immutable_snapshots_protected = true;
  manifest.export_created = true;
  if (auto written = WriteManifest(files_, dir, manifest.manifest_path, manifest); !written) {
    return fail_and_clean(written.error());
  }

  shared::AuditLifecycle("archive export completed",
                         {{"cutoff_business_date_local", *cutoff}, {"blocked", manifest.blocked},
                          {"export_created", manifest.export_created}},
                         audit);
  return manifest;
}

}  // namespace tarvos::pos::app::storage
