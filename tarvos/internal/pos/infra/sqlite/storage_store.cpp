// The status report, the retention dry run and the export plan of the
// storage lifecycle store, with the counts they share.
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"

#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/storage/values.h"
#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::sqlite::Arg;
namespace storage = ::tarvos::pos::domain::storage;

// The row counts the triggers of storage_row_counts keep: orders per status,
// the outbox per status and direction, the other tables under '' and ''.
constexpr std::string_view kKeptCounts = "SELECT table_name, status, sync_direction, row_count FROM storage_row_counts";

// Shifts and cash sessions, one a day, are counted where they are.
constexpr std::string_view kDailyCounts =
    "SELECT (SELECT COUNT(*) FROM shifts), (SELECT COUNT(*) FROM shifts WHERE status = 'open'), "
    "(SELECT COUNT(*) FROM cash_sessions), (SELECT COUNT(*) FROM cash_sessions WHERE status = 'open')";

// Closed orders' checks by their business date, from the two narrow indexes
// of the checks and the closed orders: the planner would otherwise read the
// check rows (snapshots and all) for their totals, or every order's row for
// its status.
constexpr std::string_view kClosedChecks =
    "checks c INDEXED BY checks_business_date_closed_at "
    "JOIN orders o INDEXED BY orders_closed_id ON o.id = c.order_id WHERE o.status = 'closed'";

// The first and the last date, each found at its end of the index.
const std::string& ClosedOrderDateRangeStatement() {
  // Built once, on the first call, because the shared fragment has to be joined at run time.
  // kClosedChecks ends inside its WHERE clause, so an ORDER BY or a further AND can follow it
  // directly. With no closed order both subqueries give NULL, and ScanRange turns those into empty
  // strings.
  static const std::string sql = "SELECT (SELECT c.business_date_local FROM " + std::string(kClosedChecks) +
                                 " ORDER BY c.business_date_local LIMIT 1), (SELECT c.business_date_local FROM " +
                                 std::string(kClosedChecks) + " ORDER BY c.business_date_local DESC LIMIT 1)";
  return sql;
}

// The days the triggers of storage_closed_dates keep, newest first. Each row
// counts one check (its key) of one order (a check's order_id is unique), so
// a day's distinct orders and distinct checks are the same number.
constexpr std::string_view kKeptClosedDates =
    "SELECT business_date_local, orders, total, first_closed_at, last_closed_at, stale "
    "FROM storage_closed_dates WHERE orders > 0 ORDER BY business_date_local DESC";

// One day's closing times, read again from the indexes where a removal left
// them unknown.
const std::string& ClosedDayTimesStatement() {
  // An aggregate without GROUP BY answers one row even for a day with no matching check, with NULL
  // in both columns. That is why the caller scans into optionals.
  static const std::string sql = "SELECT MIN(c.closed_at), MAX(c.closed_at) FROM " + std::string(kClosedChecks) +
                                 " AND c.business_date_local = ?";
  return sql;
}

// A group whose rows are all gone keeps its row at 0; a GROUP BY would not
// name it.
constexpr std::string_view kOutboxGroups =
    "SELECT status, sync_direction, row_count FROM storage_row_counts "
    "WHERE table_name = 'pos_sync_outbox' AND row_count > 0 ORDER BY sync_direction, status";

// SUM over no rows is NULL, so COALESCE keeps the answer an integer. Any edge_to_cloud status
// other than 'sent' blocks: with 40 rows sent and two other statuses at 3 and 2, the answer is 5.
constexpr std::string_view kBlockingOutbox =
    "SELECT COALESCE(SUM(row_count), 0) FROM storage_row_counts WHERE table_name = 'pos_sync_outbox' "
    "AND sync_direction = 'edge_to_cloud' AND status <> 'sent'";

// MIN makes the pick the same on every run when several restaurants are active. With none active
// it still answers one row, holding NULL.
constexpr std::string_view kActiveRestaurant = "SELECT MIN(id) FROM restaurants WHERE active = 1";

// The eligible (order, check) pairs are the kept closed orders of the days
// before the cutoff: a day's row counts the checks of its closed orders, and
// an order has one check at most, so its eligible orders and checks are the
// same number. The month's own rows are not read for these.
constexpr std::string_view kKeptEligiblePairs =
    "SELECT COALESCE(SUM(orders), 0) FROM storage_closed_dates WHERE business_date_local < ?";

// The rows under the eligible orders, per table: the kept counts of the days
// before the cutoff (storage_closed_date_rows, a row a day and table).
constexpr std::string_view kKeptEligibleRows =
    "SELECT table_name, SUM(row_count) FROM storage_closed_date_rows WHERE business_date_local < ? "
    "GROUP BY table_name";

// The first and the last business date of the eligible checks: the kept days
// before the cutoff that still hold a closed order.
constexpr std::string_view kKeptArchiveDateRange =
    "SELECT MIN(business_date_local), MAX(business_date_local) FROM storage_closed_dates "
    "WHERE orders > 0 AND business_date_local < ?";

// The whole-database reasons of the dry run and the plan, in their order.
std::vector<std::string> GlobalBlockReasons(int64_t active_orders, const storage::TableCounts& tables,
                                            int64_t blocking) {
  // The order of these tests is the order of the reasons in the answer. With 2 active orders, no
  // open shift, 1 open cash session and nothing blocking, the list is active orders, then open
  // cash sessions. An empty list means nothing in the whole database stands in the way.
  std::vector<std::string> reasons;
  if (active_orders > 0) reasons.emplace_back(storage::kReasonActiveOrders);
  if (tables.open_shifts > 0) reasons.emplace_back(storage::kReasonOpenShifts);
  if (tables.open_cash_sessions > 0) reasons.emplace_back(storage::kReasonOpenCashSessions);
  if (blocking > 0) reasons.emplace_back(storage::kReasonPendingEdgeToCloudOutbox);
  return reasons;
}

// Reads a row of two nullable dates, oldest first. NULL becomes an empty string, so an empty
// oldest is the sign of "no such date", which ReadExportPlan relies on. The error is normalised
// here, so callers pass it on as it is.
Result<storage::BusinessDateRange> ScanRange(const ::platform::sqlite::Row& row) {
  std::optional<std::string> oldest, newest;
  if (auto scanned = row.Scan(oldest, newest); !scanned) return Fail(NormalizeErr(scanned.error()));
  return storage::BusinessDateRange{oldest.value_or(""), newest.value_or("")};
}

}  // namespace

// Runs a count whose "?" all take the cutoff. The argument list is sized from the statement
// itself, so one helper serves statements with different numbers of placeholders:
// kKeptEligiblePairs binds one value, a statement with three "?" binds the same cutoff three
// times. The statement must have no parameter of another meaning.
Result<int64_t> StorageStore::CountWithCutoff(const Context& ctx, std::string_view sql, std::string_view cutoff) {
  const std::vector<Arg> args(CutoffPlaceholders(sql), Arg(cutoff));
  int64_t n = 0;
  if (auto scanned = queryer(ctx).QueryRowContext(ctx, sql, args).Scan(n); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return n;
}

Result<storage::SQLiteDatabaseStats> StorageStore::ReadDatabaseStats(const Context& ctx) {
  storage::SQLiteDatabaseStats stats;
  for (auto [pragma, out] : {std::pair{"PRAGMA page_count", &stats.page_count},
                             std::pair{"PRAGMA page_size", &stats.page_size_bytes},
                             std::pair{"PRAGMA freelist_count", &stats.freelist_count}}) {
    if (auto scanned = queryer(ctx).QueryRow(ctx, pragma, {}).Scan(*out); !scanned) {
      return Fail(NormalizeErr(scanned.error()));
    }
  }
  if (auto scanned = queryer(ctx).QueryRow(ctx, "PRAGMA journal_mode", {}).Scan(stats.journal_mode); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  // Both sizes need the page size read above. Free pages are part of the page count, so
  // freelist_bytes is a share of the estimated size and must not be added to it: 1000 pages of
  // 4096 bytes with 50 free give 4096000 and 204800.
  stats.estimated_size_bytes = stats.page_count * stats.page_size_bytes;
  stats.freelist_bytes = stats.freelist_count * stats.page_size_bytes;
  return stats;
}

// Sorts one pass over the kept counts into fields by table name, then adds the shift and cash
// session counts from their own tables. A table name that matches no field is ignored, so a newly
// counted table stays out of the report until it is listed here.
Result<storage::TableCounts> StorageStore::ReadTableCounts(const Context& ctx) {
  storage::TableCounts t;
  const std::pair<std::string_view, int64_t*> plain[] = {
      {"order_lines", &t.order_lines},
      {"order_line_modifiers", &t.order_line_modifiers},
      {"prechecks", &t.prechecks},
      {"precheck_lines", &t.precheck_lines},
      {"precheck_line_modifiers", &t.precheck_line_modifiers},
      {"precheck_discounts", &t.precheck_discounts},
      {"precheck_surcharges", &t.precheck_surcharges},
      {"precheck_taxes", &t.precheck_taxes},
      {"payments", &t.payments},
      {"payment_attempts", &t.payment_attempts},
      {"checks", &t.checks},
      {"financial_operations", &t.financial_operations},
      {"financial_operation_items", &t.financial_operation_items},
      {"local_event_log", &t.local_events},
  };
  // An order in a status not listed here still counts in the total of orders, so that total may be
  // larger than the sum of these four.
  const std::pair<std::string_view, int64_t*> order_statuses[] = {
      {"open", &t.open_orders}, {"locked", &t.locked_orders}, {"closed", &t.closed_orders},
      {"cancelled", &t.cancelled_orders}};
  {
    auto rows = queryer(ctx).Query(ctx, kKeptCounts, {});
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      std::string table, status, direction;
      int64_t n = 0;
      if (auto scanned = rows->Scan(table, status, direction, n); !scanned) return Fail(NormalizeErr(scanned.error()));
      if (table == "orders") {
        // Orders have one kept row per status, hence the adding: a closed row of 90 and an open
        // row of 4 give 94 orders, 90 closed and 4 open.
        t.orders += n;
        for (const auto& [name, out] : order_statuses) {
          if (status == name) *out += n;
        }
      } else if (table == "pos_sync_outbox") {
        t.outbox_messages += n;
      } else {
        for (const auto& [name, out] : plain) {
          if (table == name) *out += n;
        }
      }
    }
    // Next() answers false at the end and on a failed read alike. Without this check a broken read
    // would pass for complete, smaller counts.
    if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  }  // the cursor holds the connection until here
  // The targets are matched by position and must keep the column order of kDailyCounts.
  if (auto scanned = queryer(ctx).QueryRow(ctx, kDailyCounts, {})
                         .Scan(t.shifts, t.open_shifts, t.cash_sessions, t.open_cash_sessions);
      !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return t;
}

// Counts what a cutoff would make eligible from the kept per-day figures, without touching the
// orders themselves. The cutoff day is excluded: with 5 payments kept for one day and 7 for the
// next, a cutoff on the second day gives 5, and one on the day after gives 12.
Result<storage::RetentionEligibleCounts> StorageStore::CountRetentionEligible(const Context& ctx,
                                                                             std::string_view cutoff) {
  storage::RetentionEligibleCounts counts;
  auto pairs = CountWithCutoff(ctx, kKeptEligiblePairs, cutoff);
  if (!pairs) return Fail(pairs.error());
  counts.closed_orders = counts.checks = *pairs;
  // Orders and checks are missing from this list because the pair count above has already set
  // them.
  const std::pair<std::string_view, int64_t*> fields[] = {
      {"prechecks", &counts.prechecks},
      {"precheck_lines", &counts.precheck_lines},
      {"precheck_line_modifiers", &counts.precheck_line_modifiers},
      {"precheck_discounts", &counts.precheck_discounts},
      {"precheck_surcharges", &counts.precheck_surcharges},
      {"precheck_taxes", &counts.precheck_taxes},
      {"payments", &counts.payments},
      {"payment_attempts", &counts.payment_attempts},
      {"order_lines", &counts.order_lines},
      {"order_line_modifiers", &counts.order_line_modifiers},
      {"financial_operations", &counts.financial_operations},
      {"financial_operation_items", &counts.financial_operation_items},
  };
  auto rows = queryer(ctx).Query(ctx, kKeptEligibleRows, {cutoff});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  while (rows->Next()) {
    std::string table;
    int64_t n = 0;
    if (auto scanned = rows->Scan(table, n); !scanned) return Fail(NormalizeErr(scanned.error()));
    for (const auto& [key, out] : fields) {
      // Plain assignment is enough, as GROUP BY gives one row per table with its days already
      // summed.
      if (table == key) *out = n;
    }
  }
  if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  return counts;
}

// Counts the real rows, one statement per archive set, where CountRetentionEligible reads kept
// figures. It opens no snapshot of its own, so the counts agree with each other only when the
// caller's context already holds one.
Result<storage::ArchiveExportCounts> StorageStore::CountArchiveEligible(const Context& ctx, std::string_view cutoff) {
  storage::ArchiveExportCounts counts;
  for (const auto& set : ArchiveSets()) {
    auto n = CountWithCutoff(ctx, ArchiveCountStatement(set), cutoff);
    if (!n) return Fail(n.error());
    counts.AddTableRows(set.key, *n);
  }
  // Only outbox rows about the eligible orders matter here; the status, the dry run and the plan
  // use the count over the whole database instead.
  auto blocking = CountScopedBlockingOutbox(ctx, cutoff);
  if (!blocking) return Fail(blocking.error());
  counts.blocking_outbox_messages = *blocking;
  // Taken after the loop, once each set has added its rows.
  counts.archived_rows = counts.TableRowsTotal();
  return counts;
}

Result<int64_t> StorageStore::CountBlockingOutbox(const Context& ctx) {
  int64_t n = 0;
  if (auto scanned = queryer(ctx).QueryRow(ctx, kBlockingOutbox, {}).Scan(n); !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return n;
}

Result<int64_t> StorageStore::CountScopedBlockingOutbox(const Context& ctx, std::string_view cutoff) {
  return CountWithCutoff(ctx, ScopedBlockingOutboxStatement(), cutoff);
}

Result<StorageStore::OpenBoundaries> StorageStore::CountOpenBoundaries(const Context& ctx, std::string_view cutoff) {
  OpenBoundaries open;
  // The three cutoffs are written out, unlike in CountWithCutoff, and the targets follow the
  // statement's columns. A change to the placeholders or columns of OpenBoundariesStatement has to
  // be repeated here.
  if (auto scanned = queryer(ctx)
                         .QueryRow(ctx, OpenBoundariesStatement(), {cutoff, cutoff, cutoff})
                         .Scan(open.active_orders, open.open_shifts, open.open_cash_sessions);
      !scanned) {
    return Fail(NormalizeErr(scanned.error()));
  }
  return open;
}

// With kept days 1, 2 and 5 of a month and a cutoff on the 5th, the range is the 1st to the 2nd.
// With no day left, MIN and MAX are NULL and both ends come back empty.
Result<storage::BusinessDateRange> StorageStore::ReadArchiveBusinessDateRange(const Context& ctx,
                                                                             std::string_view cutoff) {
  return ScanRange(queryer(ctx).QueryRow(ctx, kKeptArchiveDateRange, {cutoff}));
}

// Each answer reads its parts from one committed state: a sale closed between
// two of them would leave figures that do not add up.
Result<storage::LifecycleStatus> StorageStore::GetStorageLifecycleStatus(const Context& ctx) {
  // The inner read has to use the snapshot context it is handed, not the outer one, or its queries
  // would not belong to the shared snapshot. The same holds for the two methods below.
  return ReadInOneSnapshot<storage::LifecycleStatus>(ctx, [&](const Context& snapshot) { return ReadStatus(snapshot); });
}

Result<storage::RetentionDryRunResult> StorageStore::DryRunStorageRetention(const Context& ctx,
                                                                           std::string_view cutoff) {
  return ReadInOneSnapshot<storage::RetentionDryRunResult>(
      ctx, [&](const Context& snapshot) { return ReadDryRun(snapshot, cutoff); });
}

Result<storage::ArchiveExportPlan> StorageStore::BuildStorageArchiveExportPlan(const Context& ctx,
                                                                             std::string_view cutoff) {
  return ReadInOneSnapshot<storage::ArchiveExportPlan>(
      ctx, [&](const Context& snapshot) { return ReadExportPlan(snapshot, cutoff); });
}

// Expects a context that already holds a snapshot. The first part that fails ends the read with
// its error, so a half-filled status is not returned.
Result<storage::LifecycleStatus> StorageStore::ReadStatus(const Context& ctx) {
  storage::LifecycleStatus status;
  auto stats = ReadDatabaseStats(ctx);
  if (!stats) return Fail(stats.error());
  status.sqlite = *stats;
  auto tables = ReadTableCounts(ctx);
  if (!tables) return Fail(tables.error());
  status.tables = *tables;
  auto range = ScanRange(queryer(ctx).QueryRow(ctx, ClosedOrderDateRangeStatement(), {}));
  if (!range) return Fail(range.error());
  status.closed_order_business_date_range = *range;

  // Makes the list present but empty, so a database without closed orders answers with an empty
  // list instead of a missing one.
  status.closed_orders_by_business_date.emplace();
  // Holds positions, not pointers, because the list may move its elements while it grows. The
  // stale days wait here until the cursor is closed, as their times need queries of their own.
  std::vector<size_t> stale_days;
  {
    auto rows = queryer(ctx).Query(ctx, kKeptClosedDates, {});
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      storage::ClosedOrdersBusinessDateCount day;
      bool stale = false;
      if (auto scanned = rows->Scan(day.business_date_local, day.orders, day.total_amount, day.first_closed_at,
                                    day.last_closed_at, stale);
          !scanned) {
        return Fail(NormalizeErr(scanned.error()));
      }
      day.checks = day.orders;
      day.first_closed_at = AnswerTimeText(day.first_closed_at);
      day.last_closed_at = AnswerTimeText(day.last_closed_at);
      // The size before the push is the position the day is about to take: with 3 days in the
      // list, this one is stored at index 3.
      if (stale) stale_days.push_back(status.closed_orders_by_business_date->size());
      status.closed_orders_by_business_date->push_back(std::move(day));
    }
    if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  }  // the cursor holds the connection until here
  // Replaces only the two times, in place, so the newest-first order and the day's counts stay as
  // they were. This costs one query per stale day.
  for (size_t i : stale_days) {
    auto& day = (*status.closed_orders_by_business_date)[i];
    std::optional<std::string> first, last;
    if (auto scanned = queryer(ctx).QueryRow(ctx, ClosedDayTimesStatement(), {day.business_date_local}).Scan(first, last);
        !scanned) {
      return Fail(NormalizeErr(scanned.error()));
    }
    day.first_closed_at = AnswerTimeText(first.value_or(""));
    day.last_closed_at = AnswerTimeText(last.value_or(""));
  }

  status.outbox.emplace();
  {
    auto rows = queryer(ctx).Query(ctx, kOutboxGroups, {});
    if (!rows) return Fail(NormalizeErr(rows.error()));
    while (rows->Next()) {
      storage::OutboxStatusCount group;
      if (auto scanned = rows->Scan(group.status, group.sync_direction, group.count); !scanned) {
        return Fail(NormalizeErr(scanned.error()));
      }
      status.outbox->push_back(std::move(group));
    }
    if (auto err = rows->Err(); !err) return Fail(NormalizeErr(err.error()));
  }

  // Comes from the same kept rows as the groups above, so within one snapshot it equals the sum of
  // the edge_to_cloud groups that are not 'sent'.
  auto blocking = CountBlockingOutbox(ctx);
  if (!blocking) return Fail(blocking.error());
  status.blocking_outbox_messages = *blocking;
  return status;
}

// Eligible rows are limited by the cutoff, but the reasons are not: an order opened today blocks a
// cutoff of last year. The eligible counts are reported even when there are reasons to block.
Result<storage::RetentionDryRunResult> StorageStore::ReadDryRun(const Context& ctx, std::string_view cutoff) {
  auto eligible = CountRetentionEligible(ctx, cutoff);
  if (!eligible) return Fail(eligible.error());
  auto tables = ReadTableCounts(ctx);
  if (!tables) return Fail(tables.error());
  auto blocking = CountBlockingOutbox(ctx);
  if (!blocking) return Fail(blocking.error());

  storage::RetentionDryRunResult result;
  result.cutoff_business_date_local = std::string(cutoff);
  // Open and locked orders are the active ones; 3 open and 1 locked give 4. Closed and cancelled
  // orders do not count.
  result.active_orders = tables->open_orders + tables->locked_orders;
  result.block_reasons = GlobalBlockReasons(result.active_orders, *tables, *blocking);
  result.eligible = *eligible;
  result.open_shifts = tables->open_shifts;
  result.open_cash_sessions = tables->open_cash_sessions;
  result.blocking_outbox_messages = *blocking;
  return result;
}

// Describes what an export would cover, using counts only. Range, restaurant and counts must come
// from one snapshot, since the range decides whether the restaurant of the eligible orders is
// asked for at all.
Result<storage::ArchiveExportPlan> StorageStore::ReadExportPlan(const Context& ctx, std::string_view cutoff) {
  auto eligible = CountRetentionEligible(ctx, cutoff);
  if (!eligible) return Fail(eligible.error());
  auto range = ReadArchiveBusinessDateRange(ctx, cutoff);
  if (!range) return Fail(range.error());
  std::optional<std::string> restaurant;
  // No eligible order, no restaurant of them: the read would walk every
  // closed order for none.
  if (!range->oldest.empty()) {
    const std::string sql = ArchiveRestaurantIDStatement();
    if (auto scanned = queryer(ctx).QueryRow(ctx, sql, {cutoff}).Scan(restaurant); !scanned) {
      return Fail(NormalizeErr(scanned.error()));
    }
  }
  // Covers two cases: no eligible order, where the read above was skipped, and an eligible order
  // whose restaurant id is empty. If no restaurant is active either, the manifest gets an empty
  // id.
  if (restaurant.value_or("").empty()) {
    if (auto scanned = queryer(ctx).QueryRow(ctx, kActiveRestaurant, {}).Scan(restaurant); !scanned) {
      return Fail(NormalizeErr(scanned.error()));
    }
  }
  auto tables = ReadTableCounts(ctx);
  if (!tables) return Fail(tables.error());
  auto blocking = CountBlockingOutbox(ctx);
  if (!blocking) return Fail(blocking.error());

  storage::ArchiveExportPlan plan;
  plan.cutoff_business_date_local = std::string(cutoff);
  plan.mode = std::string(storage::kModeManifestOnly);
  plan.destructive_apply_supported = false;
  // Fixed, not worked out from the counts: a plan is blocked even when the database gives no
  // reason. The reason placed first below goes with it, so the list of reasons has at least one
  // entry.
  plan.blocked = true;
  plan.active_orders = tables->open_orders + tables->locked_orders;
  std::vector<std::string> reasons{std::string(storage::kReasonDryRunOnlyNoArchivePolicy)};
  // The whole-database reasons follow the fixed one in the same order as in the dry run.
  for (auto& reason : GlobalBlockReasons(plan.active_orders, *tables, *blocking)) reasons.push_back(std::move(reason));
  plan.block_reasons = std::move(reasons);
  plan.archive_set = *eligible;
  plan.protected_ = storage::ArchivePlanProtectedFlags::All();
  plan.open_shifts = tables->open_shifts;
  plan.open_cash_sessions = tables->open_cash_sessions;
  plan.blocking_outbox_messages = *blocking;
  plan.manifest.format_version = std::string(storage::kArchivePlanManifestFormatVersion);
  plan.manifest.restaurant_id = restaurant.value_or("");
  plan.manifest.business_date_range = *range;
  plan.manifest.cutoff_business_date_local = std::string(cutoff);
  const auto& e = *eligible;
  // The order here is the order of the manifest's tables. Each is listed even with 0 rows, so a
  // reader can tell an empty table from one the plan does not cover.
  const std::pair<std::string_view, int64_t> planned[] = {
      {"orders", e.closed_orders},
      {"order_lines", e.order_lines},
      {"order_line_modifiers", e.order_line_modifiers},
      {"prechecks", e.prechecks},
      {"precheck_lines", e.precheck_lines},
      {"precheck_line_modifiers", e.precheck_line_modifiers},
      {"precheck_discounts", e.precheck_discounts},
      {"precheck_surcharges", e.precheck_surcharges},
      {"precheck_taxes", e.precheck_taxes},
      {"payments", e.payments},
      {"payment_attempts", e.payment_attempts},
      {"checks", e.checks},
      {"financial_operations", e.financial_operations},
      {"financial_operation_items", e.financial_operation_items},
  };
  plan.manifest.tables.emplace();
  for (const auto& [name, rows] : planned) {
    plan.manifest.tables->push_back(
        storage::ArchivePlanTableManifest{std::string(name), rows, std::string(storage::kArchivePlanKeyField)});
  }
  return plan;
}

}  // namespace tarvos::pos::infra::sqlite
