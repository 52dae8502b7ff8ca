// Reading a verified archive: the read plan (a page of archived closed orders
// with related counts) and the lookup of one archived check with its
// precheck. Both verify first and read nothing from an archive that fails;
// the data file is streamed, never held.
#include <map>
#include <optional>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/storage/archive_reader.h"
#include "tarvos/internal/pos/app/storage/dates.h"
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/values.h"

namespace tarvos::pos::app::storage {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::platform::logging::MaskID;
namespace domain = ::tarvos::pos::domain;
namespace wire = ::tarvos::pos::domain::wire;
using Row = domain_storage::ArchiveExportRow;

// Answers two kinds of read request from an exported archive: a page of closed orders and a single
// check. Each request is audited, passes the operator gate, has its input checked and its files
// verified, and only then is the data file scanned. The first scan picks the checks, the second
// collects the rows that belong to them. Refused callers and bad input come back as errors,
// whereas a damaged archive, a failed scan or a missing record comes back as a normal answer
// marked blocked with its reasons.
constexpr int64_t kDefaultReadPlanLimit = 50;
// A larger request is cut down to this value, not refused: 500 becomes 100. It also bounds how
// many entries one answer holds in memory.
constexpr int64_t kMaxReadPlanLimit = 100;

// Text fields are expected trimmed. An empty one does not filter, and those that are set must all
// match, so order a with check b-c gives an empty page.
struct PageFilter {
  std::string business_date;
  std::string order_id;
  std::string check_id;
  // Must be at least 1 when the scan starts. The page is tested only after an entry is added, so 0
  // would still return one.
  int64_t limit = 0;
  int64_t offset = 0;
};

// Two passes over the data file: the page of matching checks, then the
// prechecks, payments, lines and ledger rows of the orders on it. The file
// holds prechecks before payments and operations before their items, so one
// pass sees what each counter needs.
Result<std::vector<domain_storage::ArchiveReadPlanClosedOrder>> CollectReadPlanPage(
    ::tarvos::platform::files::FileSystem& fs, const std::string& path, const PageFilter& filter) {
  std::vector<domain_storage::ArchiveReadPlanClosedOrder> page;
  // These hold positions in the page, not pointers, because push_back may move the entries.
  std::map<std::string, size_t> by_order, by_check;
  int64_t skipped = 0;
  auto first = ScanArchiveJSONL(fs, path, [&](const Row& row) -> Result<bool> {
    // Returning false asks the scan for the next row; returning true ends it.
    if (row.table != "checks") return false;
    const std::string order_id = ArchiveStringValue(row.row, "order_id");
    const std::string check_id = ArchiveStringValue(row.row, "id");
    const std::string date = ArchiveStringValue(row.row, "business_date_local");
    if (!filter.business_date.empty() && date != filter.business_date) return false;
    if (!filter.order_id.empty() && order_id != filter.order_id) return false;
    if (!filter.check_id.empty() && check_id != filter.check_id) return false;
    // Counts only checks that passed the filters. With a-c and b-c matching, offset 1 skips a-c
    // and the page starts at b-c.
    if (skipped < filter.offset) {
      ++skipped;
      return false;
    }
    domain_storage::ArchiveReadPlanClosedOrder entry;
    entry.order_id = order_id;
    entry.check_id = check_id;
    entry.business_date_local = date;
    entry.closed_at = ArchiveStringValue(row.row, "closed_at");
    entry.currency_code = ArchiveStringValue(row.row, "currency_code");
    entry.total = ArchiveInt64Value(row.row, "total");
    entry.document_state = std::string(domain_storage::kDocumentStateArchivedPreview);
    entry.check_snapshot_present = ArchiveRowHasSnapshotPayload(row.row);
    // The size is read before the push, so it is the index the entry is about to take.
    by_order[order_id] = by_check[check_id] = page.size();
    page.push_back(std::move(entry));
    // Ends the scan once the page is full, so a small limit does not read the rest of the file.
    return static_cast<int64_t>(page.size()) >= filter.limit;
  });
  if (!first) return Fail(first.error());
  // With no checks there is nothing to relate, so the second pass is skipped. The result is still
  // an empty list, which callers can tell from an unset one.
  if (page.empty()) return page;

  // Operation items carry only their operation's id, so this remembers which page entry each
  // operation belongs to. It fills up as operations go by, which is why they must come before
  // their items.
  std::map<std::string, size_t> check_of_operation;
  auto second = ScanArchiveJSONL(fs, path, [&](const Row& row) -> Result<bool> {
    if (row.table == "prechecks") {
      // Prechecks are joined by order, since their rows are not looked up by check id. Orders
      // outside the page are passed over.
      auto it = by_order.find(ArchiveStringValue(row.row, "order_id"));
      if (it != by_order.end()) {
        page[it->second].precheck_id = ArchiveStringValue(row.row, "id");
        page[it->second].precheck_snapshot_present = ArchiveRowHasSnapshotPayload(row.row);
      }
    } else if (row.table == "payments") {
      const std::string precheck_id = ArchiveStringValue(row.row, "precheck_id");
      for (auto& entry : page) {
        // The empty test matters: an entry whose precheck was not found has an empty id and would
        // otherwise match a payment without one. The search is linear, over at most 100 entries.
        if (!precheck_id.empty() && entry.precheck_id == precheck_id) {
          ++entry.related_counts.payments;
          break;
        }
      }
    } else if (row.table == "order_lines") {
      auto it = by_order.find(ArchiveStringValue(row.row, "order_id"));
      if (it != by_order.end()) ++page[it->second].related_counts.order_lines;
    } else if (row.table == "financial_operations") {
      // Financial operations belong to a check, not to an order, so this uses the other index.
      auto it = by_check.find(ArchiveStringValue(row.row, "check_id"));
      if (it != by_check.end()) {
        ++page[it->second].related_counts.financial_operations;
        check_of_operation[ArchiveStringValue(row.row, "id")] = it->second;
      }
    } else if (row.table == "financial_operation_items") {
      auto it = check_of_operation.find(ArchiveStringValue(row.row, "operation_id"));
      if (it != check_of_operation.end()) ++page[it->second].related_counts.financial_operation_items;
    }
    // This pass reads to the end, because related rows of any page entry can still follow.
    return false;
  });
  if (!second) return Fail(second.error());
  return page;
}

// Both ids of the matched check, whichever of the two was asked for; the second scan needs them
// both.
struct LookupIdentity {
  bool found = false;
  std::string check_id;
  std::string order_id;
};

// Reports a missing check as success with found left false, so the caller can tell it from a file
// that could not be read. Stops at the first match.
Result<LookupIdentity> FindLookupIdentity(::tarvos::platform::files::FileSystem& fs, const std::string& path,
                                          const std::string& check_id, const std::string& order_id) {
  LookupIdentity identity;
  auto scanned = ScanArchiveJSONL(fs, path, [&](const Row& row) -> Result<bool> {
    if (row.table != "checks") return false;
    const std::string id = ArchiveStringValue(row.row, "id");
    const std::string order = ArchiveStringValue(row.row, "order_id");
    // An id that was not given is ruled out before comparing, or it would match a row whose field
    // is empty.
    if ((!check_id.empty() && id == check_id) || (!order_id.empty() && order == order_id)) {
      identity = LookupIdentity{true, id, order};
      return true;
    }
    return false;
  });
  if (!scanned) return Fail(scanned.error());
  return identity;
}

// Shared by checks and prechecks. Without with_date the business date keeps its default, as for
// the precheck part of the preview.
domain_storage::ArchiveLookupDocument Document(const Row& row, bool with_date) {
  domain_storage::ArchiveLookupDocument doc;
  doc.id = ArchiveStringValue(row.row, "id");
  if (with_date) doc.business_date_local = ArchiveStringValue(row.row, "business_date_local");
  doc.snapshot = wire::RawJSON{wire::Marshal(ArchiveSnapshotValue(row.row))};
  return doc;
}

// Writes into the preview while scanning, so a failure halfway leaves it partly filled and the
// caller must clear it. It counts in a single pass and so needs the same file order as the page
// scan.
Status CollectLookup(::tarvos::platform::files::FileSystem& fs, const std::string& path,
                     const LookupIdentity& identity, domain_storage::ArchiveLookupPreview& preview) {
  // Used as sets: only the presence of a key counts, and the stored value is always true.
  std::map<std::string, bool> prechecks, operations;
  return ScanArchiveJSONL(fs, path, [&](const Row& row) -> Result<bool> {
    auto& counts = preview.related_counts;
    if (row.table == "checks") {
      if (ArchiveStringValue(row.row, "id") == identity.check_id) preview.check = Document(row, true);
    } else if (row.table == "prechecks") {
      if (ArchiveStringValue(row.row, "order_id") == identity.order_id) {
        prechecks[ArchiveStringValue(row.row, "id")] = true;
        // When an order has several prechecks, the last in the file is shown, while the map keeps
        // every id so that payments of the earlier ones are counted too.
        preview.precheck = Document(row, false);
      }
    } else if (row.table == "payments") {
      // Counts a payment only if its precheck has already gone by, so payments placed ahead of
      // prechecks would be missed.
      if (prechecks.contains(ArchiveStringValue(row.row, "precheck_id"))) ++counts.payments;
    } else if (row.table == "order_lines") {
      if (ArchiveStringValue(row.row, "order_id") == identity.order_id) ++counts.order_lines;
    } else if (row.table == "financial_operations") {
      if (ArchiveStringValue(row.row, "check_id") == identity.check_id) {
        // Remembered for the items that follow, which name the operation and not the check.
        operations[ArchiveStringValue(row.row, "id")] = true;
        ++counts.financial_operations;
      }
    } else if (row.table == "financial_operation_items") {
      if (operations.contains(ArchiveStringValue(row.row, "operation_id"))) ++counts.financial_operation_items;
    }
    return false;
  });
}

}  // namespace

// The caller has to look at blocked as well as at the result: a denied session, a negative offset
// or a bad date fails the call, but an archive that does not verify gives a plan without orders.
Result<domain_storage::ArchiveReadPlan> Service::BuildArchiveReadPlan(const ::platform::Context& ctx,
                                                                      const ArchiveReadPlanCommand& command) {
  shared::Audit audit{"edge.storage", "storage_archive.read_plan", "storage_archive", command.archive_id, "read",
                      command.meta};
  // Trimming here means a value of spaces counts as no filter, and that " 2026-03-01 " matches the
  // stored date exactly.
  PageFilter filter{std::string(::platform::text::TrimSpace(command.business_date_local)),
                    std::string(::platform::text::TrimSpace(command.order_id)),
                    std::string(::platform::text::TrimSpace(command.check_id)), command.limit, command.offset};
  shared::AuditTrace("archive read plan requested",
                     {{"business_date_local", filter.business_date}, {"limit", command.limit}, {"offset", command.offset}},
                     audit);
  // Comes before any input check or file access, so a caller without the permission gets that
  // error even if the request is also malformed.
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("archive read plan denied", {}, audit, gate.error());
    return Fail(gate.error());
  }
  if (filter.offset < 0) {
    auto refused = domain::Errorf(domain::ErrInvalidOperation, "archive read-plan offset must be non-negative");
    shared::AuditOutcome("archive read plan rejected", {}, audit, refused);
    return Fail(refused);
  }
  // The default is applied first and the cap second: 0 and -3 become 50, 500 becomes 100, and 1
  // stays. The plan repeats the value used, not the one asked for.
  if (filter.limit <= 0) filter.limit = kDefaultReadPlanLimit;
  if (filter.limit > kMaxReadPlanLimit) filter.limit = kMaxReadPlanLimit;
  // The parsed date is not kept, because rows are compared as text. Without this check a date in
  // another format would quietly match nothing.
  if (!filter.business_date.empty() && !ParseCalendarDate(filter.business_date)) {
    auto refused = domain::Errorf(domain::ErrInvalidOperation, "business_date_local must use YYYY-MM-DD");
    shared::AuditOutcome("archive read plan rejected", {}, audit, refused);
    return Fail(refused);
  }

  const ArchivePaths paths = ResolveArchivePaths(command.archive_id, command.archive_path, command.manifest_path);
  Verification checked = VerifyArchiveFiles(paths.archive_path, paths.manifest_path);

  domain_storage::ArchiveReadPlan plan;
  plan.generated_at = clock_.Now();
  plan.result_mode = std::string(domain_storage::kResultModeReadPlanOnly);
  // One verification error is enough to block, and the errors themselves become the reasons.
  plan.blocked = !checked.errors.empty();
  plan.block_reasons = checked.errors;
  // Taken from the verification summary for the case without a manifest; the manifest's own hash
  // replaces it below.
  plan.archive_sha256 = checked.summary.archive_sha256;
  plan.computed_sha256 = checked.summary.computed_sha256;
  plan.counts = checked.summary.counts;
  plan.limit = filter.limit;
  plan.offset = filter.offset;
  plan.payload_policy = std::string(domain_storage::kPayloadPolicyPreviewWithoutSyncPayloads);
  // Absent when no manifest could be obtained. The fields filled here then keep their defaults and
  // the plan still carries the reasons.
  if (checked.manifest) {
    const auto& m = *checked.manifest;
    plan.archive_id = m.archive_id;
    plan.cutoff_business_date_local = m.cutoff_business_date_local;
    plan.archive_sha256 = m.sha256;
    plan.business_date_range = m.business_date_range;
    plan.tables = m.tables;
    plan.runtime_rows_deleted = m.runtime_rows_deleted;
  }
  // Copied before the summary is moved into the plan on the next line, after which its path can no
  // longer be relied on.
  const std::string data_path = checked.summary.archive_path;
  plan.verification = std::move(checked.summary);
  // From here on the audit names the archive by its manifest, not by what the command said; it is
  // empty when there was no manifest.
  audit.data_object_id = plan.archive_id;
  if (!plan.blocked) {
    auto page = CollectReadPlanPage(files_, data_path, filter);
    // Files that passed verification can still fail to read. The order list stays unset, so a
    // partial page is never returned.
    if (!page) {
      plan.blocked = true;
      plan.block_reasons.emplace_back(domain_storage::kReasonArchiveUnreadable);
      return plan;
    }
    // Has to be read before the page is moved into the plan.
    plan.returned = static_cast<int64_t>(page->size());
    // Set even for an empty page, so the JSON has an array here and null when blocked.
    plan.archived_closed_orders = std::move(*page);
  }
  shared::AuditSuccess("archive read plan completed", {{"blocked", plan.blocked}, {"returned", plan.returned}}, audit);
  return plan;
}

// Finds the check first and collects its rows in a second scan, since a request may name only the
// order while the financial operations are tied to the check id.
Result<domain_storage::ArchiveLookupPreview> Service::LookupArchivePreview(const ::platform::Context& ctx,
                                                                           const ArchiveLookupCommand& command) {
  shared::Audit audit{"edge.storage", "storage_archive.lookup", "storage_archive", command.archive_id, "read",
                      command.meta};
  // Ids go to the log only in masked form.
  shared::AuditTrace("archive lookup requested",
                     {{"check_id", MaskID(command.check_id)}, {"order_id", MaskID(command.order_id)}}, audit);
  if (auto gate = shared::EnsureOperatorSession(ctx, ports_.staff, command.meta, {std::string(kStoragePermission)}); !gate) {
    shared::AuditOutcome("archive lookup denied", {}, audit, gate.error());
    return Fail(gate.error());
  }
  const std::string check_id(::platform::text::TrimSpace(command.check_id));
  const std::string order_id(::platform::text::TrimSpace(command.order_id));
  // True both when neither id is given and when both are, and each case is refused. With "a-c" and
  // "a" the two sides are false and false; with a blank and an empty id they are true and true.
  if (check_id.empty() == order_id.empty()) {
    auto refused = domain::Errorf(domain::ErrInvalidOperation, "exactly one of check_id or order_id is required");
    shared::AuditOutcome("archive lookup rejected", {}, audit, refused);
    return Fail(refused);
  }

  const ArchivePaths paths = ResolveArchivePaths(command.archive_id, command.archive_path, command.manifest_path);
  Verification checked = VerifyArchiveFiles(paths.archive_path, paths.manifest_path);

  domain_storage::ArchiveLookupPreview preview;
  preview.generated_at = clock_.Now();
  preview.result_mode = std::string(domain_storage::kResultModeArchiveLookupPreview);
  preview.blocked = !checked.errors.empty();
  preview.block_reasons = checked.errors;
  // Echoes the key as asked, with found false, and stays that way on each blocked path. Asking for
  // an unknown order c gives an empty check id, c and false.
  preview.lookup = domain_storage::ArchiveLookupKey{check_id, order_id, false};
  if (checked.manifest) preview.archive_id = checked.manifest->archive_id;
  // Taken before the summary is moved away; both scans below need it.
  const std::string data_path = checked.summary.archive_path;
  preview.verification = std::move(checked.summary);
  audit.data_object_id = preview.archive_id;
  if (preview.blocked) return preview;

  auto identity = FindLookupIdentity(files_, data_path, check_id, order_id);
  if (!identity) {
    preview.blocked = true;
    preview.block_reasons.emplace_back(domain_storage::kReasonArchiveUnreadable);
    return preview;
  }
  // A record that is not there has its own reason, apart from an unreadable file. The lookup
  // itself worked, so it is logged as completed.
  if (!identity->found) {
    preview.blocked = true;
    preview.block_reasons.emplace_back(domain_storage::kReasonArchiveRecordNotFound);
    shared::AuditSuccess("archive lookup completed", {{"found", false}}, audit);
    return preview;
  }
  // The scan may have stored a document or some counts before it failed; all of it is cleared so
  // that a blocked preview shows no partial data.
  if (auto collected = CollectLookup(files_, data_path, *identity, preview); !collected) {
    preview.check.reset();
    preview.precheck.reset();
    preview.related_counts = {};
    preview.blocked = true;
    preview.block_reasons.emplace_back(domain_storage::kReasonArchiveUnreadable);
    return preview;
  }
  // Replaces the echoed key only once everything was collected. A request for check a-c now also
  // shows order a.
  preview.lookup = domain_storage::ArchiveLookupKey{identity->check_id, identity->order_id, true};
  shared::AuditSuccess("archive lookup completed",
                       {{"found", true}, {"check_id", MaskID(identity->check_id)}, {"order_id", MaskID(identity->order_id)}},
                       audit);
  return preview;
}

}  // namespace tarvos::pos::app::storage
