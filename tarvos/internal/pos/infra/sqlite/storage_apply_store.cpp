// The destructive archive apply: the only statements of the node that delete
// sales, ledger rows, local events or outbox rows. One immediate transaction
// through the transaction manager: it re-checks the scope, proves it holds
// exactly the archived rows, lists the eligible orders, deletes children
// before parents, proves nothing of the scope is left and commits; the file
// then gives the freed pages back a step at a time while the node sells.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/storage/values.h"
#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
namespace storage = ::tarvos::pos::domain::storage;
namespace domain = ::tarvos::pos::domain;

// PRAGMA auto_vacuum of a file that gives pages back on request.
constexpr int64_t kIncrementalAutoVacuum = 2;
// Pages a compaction step gives back: doubled while a step takes less than
// half its time, halved while it takes more than twice.
constexpr int64_t kFirstCompactionStep = 256;
constexpr int64_t kLargestCompactionStep = 64 * 1024;
constexpr std::chrono::milliseconds kCompactionStepTime{100};

constexpr std::string_view kCreateListed =
    "CREATE TEMP TABLE IF NOT EXISTS _tmp_eligible_order_ids (id TEXT PRIMARY KEY)";
constexpr std::string_view kClearListed = "DELETE FROM _tmp_eligible_order_ids";

// Rows that belong to the listed orders but are not archived.
constexpr std::string_view kDeleteOverrides =
    "DELETE FROM manager_override_audit WHERE order_id IN (SELECT id FROM _tmp_eligible_order_ids) "
    "OR precheck_id IN (SELECT p.id FROM prechecks p JOIN _tmp_eligible_order_ids e ON p.order_id = e.id)";
constexpr std::string_view kDeleteLegacyDiscounts =
    "DELETE FROM order_level_discounts WHERE order_id IN (SELECT id FROM _tmp_eligible_order_ids)";

// The ledger's delete guards, lifted only inside this transaction; the same
// text as the schema creates them, so the schema reads the same afterwards.
constexpr std::string_view kDropLedgerGuards =
    "DROP TRIGGER IF EXISTS financial_operation_items_no_delete; "
    "DROP TRIGGER IF EXISTS financial_operations_no_delete";
constexpr std::string_view kCreateLedgerGuards =
    "CREATE TRIGGER IF NOT EXISTS financial_operation_items_no_delete BEFORE DELETE ON financial_operation_items "
    "BEGIN SELECT RAISE(ABORT, 'financial_operation_items are append-only'); END; "
    "CREATE TRIGGER IF NOT EXISTS financial_operations_no_delete BEFORE DELETE ON financial_operations "
    "BEGIN SELECT RAISE(ABORT, 'financial_operations are append-only'); END;";

// The delete triggers that only count a table's rows (the orders' per
// status: every listed order is closed). Fired row by row they took a third
// of a month's delete; they are lifted inside the transaction and each count
// lowered once by what its set lost, then put back with their own text. The
// triggers that keep more than a count (the outbox's groups, the days, the
// sessions' sums) stay: their rows are few or need each row's values.
struct KeptRowCount {
  std::string_view set;
  std::string_view table;
  std::string_view status;
};
constexpr KeptRowCount kKeptRowCounts[] = {
    {"local_event_log_summary", "local_event_log", ""},
    {"financial_operation_items", "financial_operation_items", ""},
    {"financial_operations", "financial_operations", ""},
    {"payment_attempts", "payment_attempts", ""},
    {"payments", "payments", ""},
    {"precheck_line_modifiers", "precheck_line_modifiers", ""},
    {"precheck_lines", "precheck_lines", ""},
    {"precheck_discounts", "precheck_discounts", ""},
    {"precheck_surcharges", "precheck_surcharges", ""},
    {"precheck_taxes", "precheck_taxes", ""},
    {"order_line_modifiers", "order_line_modifiers", ""},
    {"checks", "checks", ""},
    {"prechecks", "prechecks", ""},
    {"order_lines", "order_lines", ""},
    {"orders", "orders", "closed"},
};

std::string RowCountTrigger(std::string_view table) { return std::string(table) + "_row_count_delete"; }

// The delete triggers that keep the eligible rows of each business date
// (018_closed_date_row_counts.sql): each deleted row would walk up to its
// order and write its day. The apply removes every eligible row of the days
// before the cutoff, so those days' counts are then 0: they are dropped once.
// The list of closed orders stays kept row by row (a key each).
constexpr std::string_view kClosedDateRowTriggers[] = {
    "storage_closed_orders_rows_delete", "order_lines_closed_rows_delete",
    "order_line_modifiers_closed_rows_delete", "prechecks_closed_rows_delete",
    "precheck_lines_closed_rows_delete", "precheck_line_modifiers_closed_rows_delete",
    "precheck_discounts_closed_rows_delete", "precheck_surcharges_closed_rows_delete",
    "precheck_taxes_closed_rows_delete", "payments_closed_rows_delete",
    "payment_attempts_closed_rows_delete",
};
constexpr std::string_view kDropClosedDateRows = "DELETE FROM storage_closed_date_rows WHERE business_date_local < ?";

constexpr std::string_view kLowerRowCount =
    "UPDATE storage_row_counts SET row_count = row_count - ? "
    "WHERE table_name = ? AND status = ? AND sync_direction = ''";

// One step of the delete: a set of the archive by its key, or a statement.
struct Step {
  std::string_view set;
  std::string_view sql;
};

// Children before parents. Events and outbox rows go first: what they are
// about is found through the checks, payments and tickets still present.
constexpr Step kDeleteOrder[] = {
    {"local_event_log_summary", {}},
    {"pos_sync_outbox_summary", {}},
    {{}, kDeleteOverrides},
    {{}, kDropLedgerGuards},
    {"financial_operation_items", {}},
    {"financial_operations", {}},
    {{}, kCreateLedgerGuards},
    {"payment_attempts", {}},
    {"payments", {}},
    {"precheck_line_modifiers", {}},
    {"precheck_lines", {}},
    {"precheck_discounts", {}},
    {"precheck_surcharges", {}},
    {"precheck_taxes", {}},
    {{}, kDeleteLegacyDiscounts},
    {"order_line_modifiers", {}},
    {"kitchen_ticket_events", {}},
    {"kitchen_tickets", {}},
    {"order_line_discounts", {}},
    {"order_surcharges", {}},
    {"checks", {}},
    {"prechecks", {}},
    {"order_lines", {}},
    {"orders", {}},
};

const ArchiveSet* FindListedSet(std::string_view key) {
  for (const auto& set : ListedArchiveSets()) {
    if (set.key == key) return &set;
  }
  return nullptr;
}

::platform::Error Refusal(std::vector<std::string> reasons) {
  std::string text = "storage archive destructive apply blocked: ";
  for (size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : ",") + reasons[i];
  return domain::Errorf(domain::ErrInvalidOperation, text)
      .WithDetail(std::make_shared<storage::ArchiveApplyRefusal>(std::move(reasons)));
}

}  // namespace

Status StorageStore::EnsureStorageArchiveDestructiveSafety(const Context& ctx, std::string_view cutoff) {
  auto blocking = CountScopedBlockingOutbox(ctx, cutoff);
  if (!blocking) return Fail(blocking.error());
  auto open = CountOpenBoundaries(ctx, cutoff);
  if (!open) return Fail(open.error());
  std::vector<std::string> reasons;
  if (*blocking > 0) reasons.emplace_back(storage::kReasonPendingEdgeToCloudOutbox);
  if (open->active_orders > 0 || open->open_shifts > 0 || open->open_cash_sessions > 0) {
    reasons.emplace_back(storage::kReasonOpenOperationalBoundary);
  }
  if (!reasons.empty()) return Fail(Refusal(std::move(reasons)));
  return {};
}

Result<storage::ArchiveExportCounts> StorageStore::DeleteStorageArchiveScope(const Context& ctx,
                                                                            std::string_view cutoff) {
  auto& exec = execer(ctx);
  for (std::string_view sql : {kCreateListed, kClearListed}) {
    if (auto done = exec.ExecContext(ctx, sql); !done) return Fail(NormalizeErr(done.error()));
  }
  const std::string list = ListEligibleOrdersStatement();
  const std::vector<Arg> args(CutoffPlaceholders(list), Arg(cutoff));
  if (auto done = exec.ExecContext(ctx, list, args); !done) return Fail(NormalizeErr(done.error()));

  // The count triggers as the schema holds them now; a missing one keeps no
  // count to lower.
  std::vector<std::string> names;
  for (const auto& kept : kKeptRowCounts) names.push_back(RowCountTrigger(kept.table));
  for (std::string_view name : kClosedDateRowTriggers) names.emplace_back(name);
  struct Lifted {
    std::string name;
    std::string sql;
  };
  std::vector<Lifted> lifted;
  {
    auto rows = exec.Query(ctx, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                "(SELECT value FROM json_each(?))",
                           {KeyList(names)});
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      Lifted trigger;
      if (auto scanned = rows->Scan(trigger.name, trigger.sql); !scanned) return Fail(NormalizeErr(scanned.error()));
      lifted.push_back(std::move(trigger));
    }
    if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  }
  for (const auto& trigger : lifted) {
    if (auto done = exec.ExecContext(ctx, "DROP TRIGGER " + trigger.name); !done) {
      return Fail(NormalizeErr(done.error()));
    }
  }

  // Each set's delete removes each of its rows once, so what it changed is
  // the set's count: the rows are not counted apart beforehand.
  storage::ArchiveExportCounts deleted;
  std::map<std::string_view, int64_t> lost;
  for (const Step& step : kDeleteOrder) {
    std::string sql(step.sql);
    if (!step.set.empty()) sql = ArchiveDeleteStatement(*FindListedSet(step.set));
    auto done = exec.ExecContext(ctx, sql);
    if (!done) return Fail(NormalizeErr(done.error()));
    if (!step.set.empty()) {
      deleted.AddTableRows(step.set, *done);
      lost[step.set] = *done;
    }
  }
  for (const auto& kept : kKeptRowCounts) {
    const bool was_lifted =
        std::ranges::any_of(lifted, [&](const Lifted& t) { return t.name == RowCountTrigger(kept.table); });
    if (!was_lifted || lost[kept.set] == 0) continue;
    if (auto done = exec.Exec(ctx, kLowerRowCount, {lost[kept.set], kept.table, kept.status}); !done) {
      return Fail(NormalizeErr(done.error()));
    }
  }
  if (auto done = exec.Exec(ctx, kDropClosedDateRows, {cutoff}); !done) return Fail(NormalizeErr(done.error()));
  for (const auto& trigger : lifted) {
    if (auto done = exec.ExecContext(ctx, trigger.sql); !done) return Fail(NormalizeErr(done.error()));
  }
  if (auto done = exec.ExecContext(ctx, kClearListed); !done) return Fail(NormalizeErr(done.error()));
  deleted.archived_rows = deleted.TableRowsTotal();
  return deleted;
}

Status StorageStore::CompactAfterStorageApply(const Context& ctx) {
  // The engine's VACUUM holds the write lock for its whole run, so every
  // sale of the node would wait out its busy time and fail. The file gives
  // its free pages back in steps instead, each a unit of its own on the
  // writer: the sales waiting meanwhile run between two steps, and the log
  // is checkpointed between them rather than taking a copy of the file.
  int64_t mode = 0;
  if (auto scanned = db().QueryRow(ctx, "PRAGMA auto_vacuum", {}).Scan(mode); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  if (mode != kIncrementalAutoVacuum) {
    return Fail(fmt::format("storage archive compaction: auto_vacuum is {}, not incremental", mode));
  }
  ::tarvos::platform::tx::TxManager own(db());
  int64_t pages = kFirstCompactionStep;
  int64_t left = -1;
  for (;;) {
    int64_t before = 0;
    const auto started = std::chrono::steady_clock::now();
    auto step = own.WithinTx(ctx, [&](const Context& tx) -> Status {
      auto& exec = execer(tx);
      if (auto scanned = exec.QueryRow(tx, "PRAGMA freelist_count", {}).Scan(before); !scanned) {
        return Fail(NormalizeErr(scanned.error()));
      }
      if (before == 0) return {};
      if (auto done = exec.Exec(tx, fmt::format("PRAGMA incremental_vacuum({})", pages), {}); !done) {
        return Fail(NormalizeErr(done.error()));
      }
      if (auto scanned = exec.QueryRow(tx, "PRAGMA freelist_count", {}).Scan(left); !scanned) {
        return Fail(NormalizeErr(scanned.error()));
      }
      return {};
    });
    if (!step) return Fail(Error::Wrap(step.error(), "storage archive compaction: "));
    if (before == 0) return {};
    if (left >= before) return Fail(fmt::format("storage archive compaction: {} free pages stay", left));
    // Each step near the time a sale may wait for it, whatever the disk.
    const auto took = std::chrono::steady_clock::now() - started;
    if (took < kCompactionStepTime / 2 && pages < kLargestCompactionStep) pages *= 2;
    if (took > kCompactionStepTime * 2 && pages > kFirstCompactionStep) pages /= 2;
  }
}

Result<storage::ArchiveApplyOutcome> StorageStore::ApplyStorageArchiveDestructive(
    const Context& ctx, std::string_view cutoff, const storage::ArchiveExportCounts& archived) {
  storage::ArchiveApplyOutcome outcome;
  ::tarvos::platform::tx::TxManager own(db());
  auto applied = own.WithinTx(ctx, [&](const Context& tx) -> Status {
    if (auto safe = EnsureStorageArchiveDestructiveSafety(tx, cutoff); !safe) return safe;
    auto deleted = DeleteStorageArchiveScope(tx, cutoff);
    if (!deleted) return Fail(deleted.error());
    // The archive must hold every row that went: a row written after the
    // export (a refund, a late kitchen event, an outbox row) makes the
    // counts differ, and the whole delete is rolled back.
    if (!deleted->SameRowsAs(archived)) {
      return Fail(Refusal({std::string(storage::kReasonArchiveCountsMismatch)}));
    }
    auto after = CountArchiveEligible(tx, cutoff);
    if (!after) return Fail(after.error());
    if (int64_t left = after->TableRowsTotal(); left != 0) {
      return Fail(fmt::format("storage archive destructive apply left {} eligible rows", left));
    }
    outcome.deleted = *deleted;
    return {};
  });
  if (!applied) return Fail(applied.error());
  if (auto compacted = CompactAfterStorageApply(ctx); !compacted) outcome.compaction_error = compacted.error();
  return outcome;
}

}  // namespace tarvos::pos::infra::sqlite
