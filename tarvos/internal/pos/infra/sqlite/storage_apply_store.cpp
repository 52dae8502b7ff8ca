// The destructive archive apply: the only statements of the node that delete
// sales, ledger rows, local events or outbox rows. One immediate transaction
// through the transaction manager: it re-checks the scope, proves it holds
// exactly the archived rows, lists the eligible orders, deletes children
// before parents, proves nothing of the scope is left and commits; the file
// is compacted afterwards on a handle of its own.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tarvos/internal/platform/sqlite/open.h"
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

Status StorageStore::DeleteStorageArchiveScope(const Context& ctx, std::string_view cutoff) {
  auto& exec = execer(ctx);
  for (std::string_view sql : {kCreateListed, kClearListed}) {
    if (auto done = exec.ExecContext(ctx, sql); !done) return Fail(NormalizeErr(done.error()));
  }
  const std::string list = ListEligibleOrdersStatement();
  const std::vector<Arg> args(CutoffPlaceholders(list), Arg(cutoff));
  if (auto done = exec.ExecContext(ctx, list, args); !done) return Fail(NormalizeErr(done.error()));
  for (const Step& step : kDeleteOrder) {
    std::string sql(step.sql);
    if (!step.set.empty()) sql = ArchiveDeleteStatement(*FindListedSet(step.set));
    if (auto done = exec.ExecContext(ctx, sql); !done) return Fail(NormalizeErr(done.error()));
  }
  if (auto done = exec.ExecContext(ctx, kClearListed); !done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<std::string> StorageStore::MainDatabasePath(const Context& ctx) {
  auto rows = db().Query(ctx, "PRAGMA database_list", {});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  std::string path;
  while (rows->Next()) {
    int64_t seq = 0;
    std::string name;
    std::optional<std::string> file;
    if (auto scanned = rows->Scan(seq, name, file); !scanned) return Fail(NormalizeErr(scanned.error()));
    if (name == "main") path = file.value_or("");
  }
  if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  return path;
}

Status StorageStore::VacuumAfterStorageApply(const Context& ctx) {
  auto path = MainDatabasePath(ctx);
  if (!path) return Fail(path.error());
  if (path->empty()) {
    if (auto done = db().Exec(ctx, "VACUUM", {}); !done) return Fail(NormalizeErr(done.error()));
    return {};
  }
  // A handle of its own: the main connection is free for other work meanwhile.
  auto own = ::tarvos::platform::sqlite::Open(*path);
  if (!own) return Fail(own.error());
  auto done = (*own)->Exec(ctx, "VACUUM", {});
  (*own)->Close();
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

Result<storage::ArchiveApplyOutcome> StorageStore::ApplyStorageArchiveDestructive(
    const Context& ctx, std::string_view cutoff, const storage::ArchiveExportCounts& archived) {
  storage::ArchiveApplyOutcome outcome;
  ::tarvos::platform::tx::TxManager own(db());
  auto applied = own.WithinTx(ctx, [&](const Context& tx) -> Status {
    if (auto safe = EnsureStorageArchiveDestructiveSafety(tx, cutoff); !safe) return safe;
    auto before = CountArchiveEligible(tx, cutoff);
    if (!before) return Fail(before.error());
    // The archive must hold every row about to go: a row written after the
    // export (a refund, a late kitchen event, an outbox row) stays.
    if (!before->SameRowsAs(archived)) {
      return Fail(Refusal({std::string(storage::kReasonArchiveCountsMismatch)}));
    }
    if (auto deleted = DeleteStorageArchiveScope(tx, cutoff); !deleted) return deleted;
    auto after = CountArchiveEligible(tx, cutoff);
    if (!after) return Fail(after.error());
    if (int64_t left = after->TableRowsTotal(); left != 0) {
      return Fail(fmt::format("storage archive destructive apply left {} eligible rows", left));
    }
    outcome.deleted = *before;
    return {};
  });
  if (!applied) return Fail(applied.error());
  if (auto compacted = VacuumAfterStorageApply(ctx); !compacted) outcome.compaction_error = compacted.error();
  return outcome;
}

}  // namespace tarvos::pos::infra::sqlite
