// Storage lifecycle queries against a migrated database holding a few sales
// made by the storage fixture's builder.
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"
#include "tarvos/internal/pos/infra/sqlite/testing/storage_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace storage = ::tarvos::pos::domain::storage;
namespace wire = ::tarvos::pos::domain::wire;

// Checks the storage store's reads against real SQLite data: status, retention dry run, export
// plan, export scope and the scope an apply checks first. Sales are written through the fixture's
// helpers or raw SQL, the store is asked for its figures, and these are compared with fixed
// numbers, with direct counts over the rows, or with a second read path. The cutoff date is
// exclusive throughout. Dry run and plan list blockers from the whole database, while the export
// scope blocks on its own unsent rows and on earlier open boundaries. The tests share the
// fixture's database handle and context, so data must be written before the read that expects it.
class StorageStoreTest : public testing::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    // An ASSERT that fails inside the base SetUp leaves just that function, so control still comes
    // back here. Without this check the next line would dereference a database pointer that may
    // not have been set.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<StorageStore>(*db_);
  }

  // Built after the fixture has opened the database, because the store keeps a reference to it and
  // no copy. As a member of the derived class it is destroyed before the base's members, so the
  // reference does not outlive the handle.
  std::unique_ptr<StorageStore> store_;
};

TEST_F(StorageStoreTest, StatusOfAnEmptyDatabaseHasEmptyListsNotNull) {
  auto status = store_->GetStorageLifecycleStatus(ctx_);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->tables, storage::TableCounts{});
  EXPECT_EQ(status->closed_order_business_date_range, storage::BusinessDateRange{});
  // The lists are optionals, so absent and empty are two different answers. Presence is asserted
  // before the dereference, and the JSON checks below pin the same difference on the wire: an
  // empty list must be written as an array and not as null.
  ASSERT_TRUE(status->closed_orders_by_business_date.has_value());
  EXPECT_TRUE(status->closed_orders_by_business_date->empty());
  ASSERT_TRUE(status->outbox.has_value());
  EXPECT_TRUE(status->outbox->empty());
  EXPECT_EQ(status->sqlite.journal_mode, "wal");
  EXPECT_GT(status->sqlite.page_count, 0);
  // The size is an estimate worked out from the page figures, not read from the file system: 100
  // pages of 4096 bytes would give 409600.
  EXPECT_EQ(status->sqlite.estimated_size_bytes, status->sqlite.page_count * status->sqlite.page_size_bytes);
  auto json = status->ToJSON();
  EXPECT_EQ(json["closed_orders_by_business_date"], wire::Json::array());
  // A range with neither end set becomes an empty object, so a reader of the JSON finds no keys
  // holding empty dates.
  EXPECT_EQ(json["closed_order_business_date_range"], wire::Json::object());
}

TEST_F(StorageStoreTest, StatusCountsTheWeek) {
  Week();
  auto status = store_->GetStorageLifecycleStatus(ctx_);
  ASSERT_TRUE(status) << status.error().Text();
  const auto& t = status->tables;
  // The five orders split by status into three closed, one open and one cancelled. There are four
  // checks below because the cancelled order has one too, which makes the whole-table check count
  // differ from the per-day figures further down.
  EXPECT_EQ(t.orders, 5);
  EXPECT_EQ(t.closed_orders, 3);
  EXPECT_EQ(t.open_orders, 1);
  EXPECT_EQ(t.cancelled_orders, 1);
  EXPECT_EQ(t.checks, 4);
  EXPECT_EQ(t.shifts, 4);
  EXPECT_EQ(t.open_shifts, 1);
  EXPECT_EQ(t.local_events, 9);
  EXPECT_EQ(t.outbox_messages, 9);
  // The cancelled order's check does not count: only closed orders do.
  EXPECT_EQ(status->closed_order_business_date_range, (storage::BusinessDateRange{"2026-03-01", "2026-03-02"}));
  // Days come newest first. The two entries stand for three closed orders: two on 2026-03-01 and
  // one on 2026-03-02.
  ASSERT_EQ(status->closed_orders_by_business_date->size(), 2u);
  const auto& newest = (*status->closed_orders_by_business_date)[0];
  const auto& oldest = (*status->closed_orders_by_business_date)[1];
  EXPECT_EQ(newest.business_date_local, "2026-03-02");
  EXPECT_EQ(oldest.business_date_local, "2026-03-01");
  EXPECT_EQ(oldest.orders, 2);
  EXPECT_EQ(oldest.checks, 2);
  EXPECT_EQ(oldest.total_amount, 2000);
  EXPECT_EQ(oldest.first_closed_at, "2026-03-01T12:00:00Z");
  // By direction, then status.
  std::vector<std::string> groups;
  // Each group is flattened to one string, so a single comparison covers the direction, the
  // status, the count and the order of the groups. The counts add up to the nine outbox messages
  // above.
  for (const auto& g : *status->outbox) groups.push_back(g.sync_direction + "/" + g.status + "=" + std::to_string(g.count));
  EXPECT_EQ(groups, (std::vector<std::string>{"edge_to_cloud/sent=6", "local_only/pending=3"}));
  // Three rows are still pending, yet nothing blocks: they are local_only, and the edge_to_cloud
  // rows have all been sent.
  EXPECT_EQ(status->blocking_outbox_messages, 0);
}

// The cutoff day itself is kept; the dry run's reasons are whole-database.
TEST_F(StorageStoreTest, EachAnswerReadsOneStateWhileSalesClose) {
  // A till closes one order with its check after another, each in its own
  // transaction, while the status, the dry run and the plan are read: their
  // parts come from different statements, which must see the same sales.
  std::atomic<bool> stop{false};
  std::thread till([&] {
    ::tarvos::platform::tx::TxManager tx(*db_);
    for (int i = 0; !stop; ++i) {
      // The loop number keeps keys unique over the run. The check reuses the id with a suffix, so
      // sale 3 writes order live-3 and check live-3-c.
      const std::string id = "live-" + std::to_string(i);
      // Both inserts share one transaction, so every committed state holds as many of these closed
      // orders as checks. That equality is what the reading side relies on; with two separate
      // transactions a correct snapshot could show an order without its check.
      auto sold = tx.WithinTx(ctx_, [&](const Context& c) -> ::platform::Status {
        auto& run = ::tarvos::platform::tx::RunnerFor(c, *db_);
        const std::string at = "2026-03-01T12:00:00Z";
        if (auto done = run.Exec(c,
                                 "INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, "
                                 "opened_at, closed_at, created_at, updated_at) VALUES (?, ?, 'r1', 'node', 'sh', "
                                 "'closed', ?, ?, ?, ?)",
                                 {id, id, at, at, at, at});
            !done) {
          return ::platform::Fail(done.error());
        }
        auto done = run.Exec(c,
                             "INSERT INTO checks (id, order_id, total, business_date_local, closed_at, snapshot, "
                             "created_at, updated_at) VALUES (?, ?, 100, '2026-03-01', ?, '{}', ?, ?)",
                             {id + "-c", id, at, at, at});
        if (!done) return ::platform::Fail(done.error());
        return {};
      });
      ASSERT_TRUE(sold) << sold.error().Text();
    }
  });
  int torn = 0;
  for (int i = 0; i < 150; ++i) {
    auto status = store_->GetStorageLifecycleStatus(ctx_);
    ASSERT_TRUE(status) << status.error().Text();
    int64_t by_days = 0;
    for (const auto& day : *status->closed_orders_by_business_date) by_days += day.orders;
    // Three statements' answers are compared: the closed orders in the table counts, the sum over
    // the days, and the checks. A sale adds one to each of them. If a sale committed between two
    // statements outside a snapshot, one would say 7 and the next 8, and the read would count as
    // torn.
    if (status->tables.closed_orders != by_days || status->tables.checks != by_days) ++torn;
    // The till dates its sales 2026-03-01, so this cutoff takes all of them in and the eligible
    // figures keep moving while they are read.
    auto dry = store_->DryRunStorageRetention(ctx_, "2026-03-02");
    ASSERT_TRUE(dry) << dry.error().Text();
    if (dry->eligible.closed_orders != dry->eligible.checks) ++torn;
    auto plan = store_->BuildStorageArchiveExportPlan(ctx_, "2026-03-02");
    ASSERT_TRUE(plan) << plan.error().Text();
    if (plan->archive_set.closed_orders != plan->archive_set.checks) ++torn;
  }
  // The flag must be set before the join, since the till loops until it sees it and the join would
  // otherwise wait forever.
  stop = true;
  till.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(StorageStoreTest, DryRunAndPlanByCutoff) {
  Week();
  struct Case {
    std::string cutoff;
    int64_t closed_orders;
    int64_t payment_attempts;
  };
  // The cutoff day is excluded, so the expected figures step up one day late: nothing lies before
  // 03-01, the two sales of 03-01 count from cutoff 03-02, and the sale of 03-02 joins them at
  // cutoff 03-03.
  for (const Case& c : {Case{"2026-03-01", 0, 0}, Case{"2026-03-02", 2, 2}, Case{"2026-03-03", 3, 3}}) {
    SCOPED_TRACE(c.cutoff);
    auto dry = store_->DryRunStorageRetention(ctx_, c.cutoff);
    ASSERT_TRUE(dry) << dry.error().Text();
    EXPECT_EQ(dry->cutoff_business_date_local, c.cutoff);
    EXPECT_EQ(dry->eligible.closed_orders, c.closed_orders);
    EXPECT_EQ(dry->eligible.checks, c.closed_orders);
    EXPECT_EQ(dry->eligible.order_line_modifiers, c.closed_orders);
    EXPECT_EQ(dry->eligible.precheck_taxes, c.closed_orders);
    EXPECT_EQ(dry->eligible.payment_attempts, c.payment_attempts);
    EXPECT_EQ(dry->eligible.financial_operations, 0);
    // The open order and the open shift are reported at each of the three cutoffs, even at
    // 2026-03-01 where no row is eligible, because these figures do not depend on the date.
    EXPECT_EQ(dry->active_orders, 1);
    EXPECT_EQ(dry->open_shifts, 1);
    EXPECT_EQ(dry->block_reasons, (std::vector<std::string>{"active_orders", "open_shifts"}));

    auto plan = store_->BuildStorageArchiveExportPlan(ctx_, c.cutoff);
    ASSERT_TRUE(plan) << plan.error().Text();
    EXPECT_TRUE(plan->blocked);
    // The plan puts a reason of its own ahead of the dry run's, and it is blocked at all three
    // cutoffs here.
    EXPECT_EQ(plan->block_reasons,
              (std::vector<std::string>{"dry_run_only_no_archive_policy", "active_orders", "open_shifts"}));
    EXPECT_EQ(plan->archive_set, dry->eligible);
    // Positions matter as well as names: the manifest lists its tables in a fixed order from
    // orders to financial_operation_items, and a table with no eligible rows still has its entry.
    ASSERT_EQ(plan->manifest.tables->size(), 14u);
    EXPECT_EQ((*plan->manifest.tables)[0].name, "orders");
    EXPECT_EQ((*plan->manifest.tables)[0].rows, c.closed_orders);
    EXPECT_EQ((*plan->manifest.tables)[13].name, "financial_operation_items");
    EXPECT_EQ((*plan->manifest.tables)[11].name, "checks");
    EXPECT_EQ((*plan->manifest.tables)[11].key_field, "id");
  }
  auto plan = store_->BuildStorageArchiveExportPlan(ctx_, "2026-03-02");
  ASSERT_TRUE(plan);
  // The range comes from the eligible checks and not from the cutoff. With cutoff 03-02 only sales
  // of 03-01 qualify, so both ends are that day.
  EXPECT_EQ(plan->manifest.business_date_range, (storage::BusinessDateRange{"2026-03-01", "2026-03-01"}));
  EXPECT_EQ(plan->manifest.restaurant_id, "r1");
}

// Every figure of the dry run and the plan is answered from kept counts and
// an index: the eligible orders and checks, the rows of each table under them,
// their date range and their restaurant. After every kind of change that moves
// an order in or out of a day, or a row in or out of an order, they equal what
// the rows themselves say.
TEST_F(StorageStoreTest, KeptScopeFiguresEqualTheRowsAfterEveryChange) {
  // Counts straight from the rows, to have a figure that owes nothing to the kept counts. The
  // cutoff is bound once per placeholder, as a statement may use it several times. The result
  // starts at -1, which no count can equal, so a failed scan does not pass as an expected 0.
  auto direct = [&](const std::string& sql, const std::string& cutoff) {
    int64_t n = -1;
    std::vector<::platform::sqlite::Arg> args(CutoffPlaceholders(sql), ::platform::sqlite::Arg(cutoff));
    EXPECT_TRUE(db_->QueryRowContext(ctx_, sql, args).Scan(n)) << sql;
    return n;
  };
  using Eligible = storage::RetentionEligibleCounts;
  // Pairs the key of an archive set with the field that holds its figure. The key serves twice: it
  // finds the set whose count statement is run directly, and it names the figure in a failure
  // message.
  const std::pair<std::string, int64_t Eligible::*> figures[] = {
      {"orders", &Eligible::closed_orders},
      {"checks", &Eligible::checks},
      {"order_lines", &Eligible::order_lines},
      {"order_line_modifiers", &Eligible::order_line_modifiers},
      {"prechecks", &Eligible::prechecks},
      {"precheck_lines", &Eligible::precheck_lines},
      {"precheck_line_modifiers", &Eligible::precheck_line_modifiers},
      {"precheck_discounts", &Eligible::precheck_discounts},
      {"precheck_surcharges", &Eligible::precheck_surcharges},
      {"precheck_taxes", &Eligible::precheck_taxes},
      {"payments", &Eligible::payments},
      {"payment_attempts", &Eligible::payment_attempts},
      {"financial_operations", &Eligible::financial_operations},
      {"financial_operation_items", &Eligible::financial_operation_items},
  };
  // Which figures were ever above 0, so that no kept count passes by being 0.
  std::set<std::string> seen;
  auto compare = [&](const std::string& step) {
    // The cutoffs lie on both sides of the days in use: 03-01 leaves the week's sales out, 03-02
    // and 03-03 each let in one more day, and 04-01 covers the later sale of 03-20. A row booked
    // under the wrong day therefore shows up at one cutoff even when the total is right.
    for (const std::string cutoff : {"2026-03-01", "2026-03-02", "2026-03-03", "2026-04-01"}) {
      SCOPED_TRACE(step + ", cutoff " + cutoff);
      auto dry = store_->DryRunStorageRetention(ctx_, cutoff);
      auto plan = store_->BuildStorageArchiveExportPlan(ctx_, cutoff);
      ASSERT_TRUE(dry && plan);
      for (const auto& [key, figure] : figures) {
        EXPECT_EQ(dry->eligible.*figure, direct(ArchiveCountStatement(*FindArchiveSet(key)), cutoff)) << key;
        if (dry->eligible.*figure > 0) seen.insert(key);
      }
      EXPECT_EQ(plan->archive_set, dry->eligible);
      // MIN and MAX over no rows give NULL, hence the optionals. The plan reports an empty scope
      // as empty strings, so NULL is turned into an empty string before comparing.
      std::optional<std::string> oldest, newest, restaurant;
      ASSERT_TRUE(db_->QueryRow(ctx_, ArchiveBusinessDateRangeStatement(), {cutoff}).Scan(oldest, newest));
      EXPECT_EQ(plan->manifest.business_date_range,
                (storage::BusinessDateRange{oldest.value_or(""), newest.value_or("")}));
      // The plan's restaurant must be the smallest id among the eligible orders. Once order c is
      // moved to r0 below, cutoff 03-03 has to answer r0, while cutoff 03-02, which leaves c out,
      // still answers r1.
      ASSERT_TRUE(db_->QueryRow(ctx_,
                                "SELECT MIN(o.restaurant_id) FROM checks c JOIN orders o ON o.id = c.order_id "
                                "WHERE o.status = 'closed' AND c.business_date_local < ?",
                                {cutoff})
                      .Scan(restaurant));
      EXPECT_EQ(plan->manifest.restaurant_id, restaurant.value_or(""));
    }
  };
  // A copy of one row under a new key and parent.
  auto copy = [](const std::string& table, const std::string& where, const std::string& set) {
    // Goes through a temporary table made by CREATE TABLE AS, which carries over no keys or
    // constraints, so the copy can take a new id or a NULL one before it is inserted. The drop at
    // the end lets the next copy reuse the name; several are chained within one step.
    return "CREATE TEMP TABLE copied AS SELECT * FROM " + table + " WHERE " + where + "; UPDATE copied SET " + set +
           "; INSERT INTO " + table + " SELECT * FROM copied; DROP TABLE copied; ";
  };
  compare("empty");
  Week();
  compare("a week");
  Refund("a", "2026-03-01");
  compare("a closed sale refunded");
  // The steps build on one another and must stay in this order. Bill a-p2, for example, is added
  // in the second step, loses its modifier, discount and surcharge to c-p in the next, and is
  // deleted later, before the payment that hangs under it.
  const std::pair<std::string, std::string> changes[] = {
      // Rows written and removed under closed orders: a's day is 03-01, c's 03-02.
      {"a line with a modifier added to a closed order",
       copy("order_lines", "id = 'a-l1'", "id = 'a-l2'") +
           copy("order_line_modifiers", "id = 'a-m1'", "id = 'a-m2', order_line_id = 'a-l2'")},
      {"a second bill with its rows, two payments and two attempts",
       copy("prechecks", "id = 'a-p'", "id = 'a-p2'") +
           copy("precheck_lines", "precheck_id = 'a-p'", "id = NULL, precheck_id = 'a-p2'") +
           copy("precheck_taxes", "precheck_id = 'a-p'", "id = NULL, precheck_id = 'a-p2'") +
           "INSERT INTO precheck_line_modifiers (precheck_id, order_line_id, modifier_group_id, modifier_option_id, "
           "name) VALUES ('a-p2', 'a-l2', 'g', 'o', 'Oat'); "
           "INSERT INTO precheck_discounts (precheck_id, discount_id, scope, application_index, amount_kind) "
           "VALUES ('a-p2', 'd', 'order', 0, 'fixed'); "
           "INSERT INTO precheck_surcharges (precheck_id, surcharge_id, kind, application_index, amount_kind) "
           "VALUES ('a-p2', 's', 'service', 0, 'fixed'); " +
           copy("payments", "id = 'a-pay'", "id = 'a-pay2', edge_payment_id = 'a-pay2', precheck_id = 'a-p2'") +
           copy("payment_attempts", "id = 'a-pa'", "id = 'a-pa2', payment_id = 'a-pay2'") +
           copy("payment_attempts", "id = 'a-pa'", "id = 'a-pa3', payment_id = 'a-pay2', attempt_no = 2") +
           copy("payments", "id = 'a-pay'", "id = 'a-pay4', edge_payment_id = 'a-pay4', precheck_id = 'a-p2'")},
      {"a bill's modifier, discount and surcharge moved to another day's bill",
       "UPDATE precheck_line_modifiers SET precheck_id = 'c-p' WHERE precheck_id = 'a-p2'; "
       "UPDATE precheck_discounts SET precheck_id = 'c-p' WHERE precheck_id = 'a-p2'; "
       "UPDATE precheck_surcharges SET precheck_id = 'c-p' WHERE precheck_id = 'a-p2'"},
      {"a payment and its attempt written before their bill",
       copy("payments", "id = 'a-pay'", "id = 'a-pay3', edge_payment_id = 'a-pay3', precheck_id = 'a-p3'") +
           copy("payment_attempts", "id = 'a-pa'", "id = 'a-pa4', payment_id = 'a-pay3'")},
      {"and then the bill", copy("prechecks", "id = 'a-p'", "id = 'a-p3'")},
      {"rows removed under a closed order",
       "DELETE FROM payment_attempts WHERE id = 'a-pa3'; DELETE FROM payments WHERE id = 'a-pay4'; "
       "DELETE FROM precheck_taxes WHERE precheck_id = 'a-p2'; DELETE FROM order_line_modifiers WHERE id = 'a-m2'; "
       "DELETE FROM precheck_line_modifiers WHERE precheck_id = 'c-p'; "
       "DELETE FROM precheck_discounts WHERE precheck_id = 'c-p'; DELETE FROM precheck_surcharges WHERE precheck_id = "
       "'c-p'"},
      {"a bill removed before its payment",
       "DELETE FROM precheck_lines WHERE precheck_id = 'a-p2'; DELETE FROM prechecks WHERE id = 'a-p2'"},
      {"and then the payment", "DELETE FROM payment_attempts WHERE id = 'a-pa2'; DELETE FROM payments WHERE id = 'a-pay2'"},
      {"a line removed", "DELETE FROM order_lines WHERE id = 'a-l2'"},
      // Rows moved to another parent take what hangs under them along.
      {"a line with its modifier moved to another day's order", "UPDATE order_lines SET order_id = 'c' WHERE id = 'a-l1'"},
      {"a modifier moved to another line", "UPDATE order_line_modifiers SET order_line_id = 'b-l1' WHERE id = 'c-m1'"},
      {"a bill with all its rows moved to an open order", "UPDATE prechecks SET order_id = 'open-1' WHERE id = 'b-p'"},
      {"a payment with its attempt moved to another bill", "UPDATE payments SET precheck_id = 'c-p' WHERE id = 'a-pay'"},
      {"an attempt moved to another payment", "UPDATE payment_attempts SET payment_id = 'c-pay', attempt_no = 2 WHERE id = 'a-pa4'"},
      {"a bill's line and tax moved to another bill",
       "UPDATE precheck_lines SET precheck_id = 'a-p' WHERE precheck_id = 'b-p'; "
       "UPDATE precheck_taxes SET precheck_id = 'c-p' WHERE precheck_id = 'a-p'"},
      {"a bill's key changed, its payment left behind", "UPDATE prechecks SET id = 'a-p9' WHERE id = 'a-p3'"},
      // Orders in and out of their days.
      {"a closed order reopened", "UPDATE orders SET status = 'open' WHERE id = 'b'"},
      {"and closed again", "UPDATE orders SET status = 'closed' WHERE id = 'b'"},
      {"an order of another restaurant", "UPDATE orders SET restaurant_id = 'r0' WHERE id = 'c'"},
      {"a check moved to another day", "UPDATE checks SET business_date_local = '2026-03-02' WHERE id = 'a-c'"},
      {"a closed order cancelled", "UPDATE orders SET status = 'cancelled' WHERE id = 'c'"},
      {"a cancelled order's check closed", "UPDATE orders SET status = 'closed' WHERE id = 'gone'"},
      {"a closed order's check deleted", "DELETE FROM checks WHERE id = 'b-c'"},
      {"a closed order deleted before its check",
       "DELETE FROM order_line_modifiers WHERE id = 'a-m1'; DELETE FROM order_lines WHERE id = 'a-l1'; "
       "DELETE FROM order_lines WHERE order_id = 'a'; DELETE FROM orders WHERE id = 'a'"},
      {"and then its check", "DELETE FROM checks WHERE id = 'a-c'"},
  };
  for (const auto& [step, sql] : changes) {
    Exec(sql);
    // Comparing after each step, and not just at the end, ties a wrong count to the change that
    // caused it and keeps two opposite errors from cancelling out.
    compare(step);
  }
  // Dated 2026-03-20, so the sale shows only at the 2026-04-01 cutoff and the three earlier ones
  // must not move.
  ClosedSale("d", "2026-03-20", 300);
  compare("a later sale");
  Refund("d", "2026-03-21");
  compare("refunded the next day");
  // The check names order e before that order exists. It can count only once the order is written
  // as closed a few lines down, so the kept counts must pick up the waiting check and bill at that
  // moment.
  Row("checks", {{"id", "e-c"}, {"order_id", "e"}, {"total", 70}, {"business_date_local", "2026-03-02"},
                 {"closed_at", "2026-03-02T16:00:00Z"}, {"created_at", "2026-03-02T16:00:00Z"},
                 {"updated_at", "2026-03-02T16:00:00Z"}});
  Exec(copy("prechecks", "id = 'c-p'", "id = 'e-p', order_id = 'e'"));
  Order("e", "closed", "sh-c", "2026-03-02T16:00:00Z");
  compare("a check and a bill written before their order, written closed");
  // Two zeros agree whether or not a count is kept at all, so each figure must have been above 0
  // in at least one comparison.
  for (const auto& [key, figure] : figures) EXPECT_TRUE(seen.contains(key)) << key << " was never above 0";

  // A file migrated before counts its days and their rows again from its rows.
  Exec("UPDATE storage_closed_dates SET orders = orders + 5; UPDATE storage_closed_date_rows SET row_count = 7; "
       "DELETE FROM storage_closed_orders WHERE order_id = 'd'");
  // The migration scripts are read from the source tree; without the variable the path is relative
  // to the working directory.
  const char* root = std::getenv("POS_SOURCE_DIR");
  // The scripts run in number order on a database that is already migrated and whose kept counts
  // have just been spoiled. They must therefore stand being run again and must replace what is
  // there instead of adding to it.
  for (const char* name : {"017_closed_dates_order_insert.sql", "018_closed_date_row_counts.sql"}) {
    std::ifstream file(std::string(root ? root : ".") + "/migrations/sqlite/" + name);
    ASSERT_TRUE(file) << name;
    std::stringstream migration;
    migration << file.rdbuf();
    Exec(migration.str());
  }
  compare("counted again by the migrations");
}

TEST_F(StorageStoreTest, GlobalReasonsComeInTheirOrder) {
  // The cutoff is fixed at 2026-03-05 while the blockers below are dated 03-09, so each reason
  // that appears shows that the dry run ignores the date when it looks for blockers. On a failed
  // read the lambda records the failure and returns an empty list.
  auto reasons = [&] {
    auto dry = store_->DryRunStorageRetention(ctx_, "2026-03-05");
    EXPECT_TRUE(dry) << dry.error().Text();
    return dry ? *dry->block_reasons : std::vector<std::string>{};
  };
  EXPECT_EQ(reasons(), std::vector<std::string>{});
  Row("cash_sessions", {{"id", "cs1"}, {"edge_cash_session_id", "cs1"}, {"restaurant_id", "r1"},
                        {"device_id", "node"}, {"sales_point_id", "sp"}, {"shift_id", "s"},
                        {"opened_by_employee_id", "e1"}, {"business_date_local", "2026-03-09"},
                        {"opened_at", "2026-03-09T08:00:00Z"}, {"created_at", "2026-03-09T08:00:00Z"},
                        {"updated_at", "2026-03-09T08:00:00Z"}});
  EXPECT_EQ(reasons(), std::vector<std::string>{"open_cash_sessions"});
  // Any unsent edge-to-cloud row blocks, whatever it is about; local-only ones never do.
  Event("x", "Shift", "somewhere", "local_only", "pending", "2026-03-09T08:00:00Z");
  EXPECT_EQ(reasons(), std::vector<std::string>{"open_cash_sessions"});
  // A failed row counts as unsent just like a pending one; what decides is the edge_to_cloud
  // direction together with not being sent.
  Event("y", "Shift", "somewhere", "edge_to_cloud", "failed", "2026-03-09T08:00:00Z");
  EXPECT_EQ(reasons(), (std::vector<std::string>{"open_cash_sessions", "pending_edge_to_cloud_outbox"}));
  Shift("late", "2026-03-09", "open");
  // An order in status locked counts as active. The order and its shift are written last but their
  // reasons come first, so the list follows a fixed order and not the order in which the blockers
  // arose.
  Order("late-1", "locked", "late", "2026-03-09T09:00:00Z");
  EXPECT_EQ(reasons(), (std::vector<std::string>{"active_orders", "open_shifts", "open_cash_sessions",
                                                 "pending_edge_to_cloud_outbox"}));
}

TEST_F(StorageStoreTest, PlanRestaurantFallsBackToTheSmallestActiveOne) {
  auto restaurant = [&] {
    auto plan = store_->BuildStorageArchiveExportPlan(ctx_, "2026-03-02");
    EXPECT_TRUE(plan) << plan.error().Text();
    // The question mark stands for a failed read, so it cannot be mistaken for the empty string
    // expected on an empty database.
    return plan ? plan->manifest.restaurant_id : "?";
  };
  EXPECT_EQ(restaurant(), "");
  // Inserted out of order and with an inactive one that sorts first: r0 must be passed over, and
  // r5 wins over r9 by id although r9 was written earlier.
  for (auto [id, active] : {std::pair{"r9", 1}, std::pair{"r5", 1}, std::pair{"r0", 0}}) {
    Row("restaurants", {{"id", id}, {"name", id}, {"timezone", "UTC"}, {"currency", "EUR"}, {"active", active},
                        {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}});
  }
  EXPECT_EQ(restaurant(), "r5");
  ClosedSale("a", "2026-03-01", 100);
  // Once a sale is eligible, its own restaurant takes precedence over the fallback.
  EXPECT_EQ(restaurant(), "r1");
}

TEST_F(StorageStoreTest, ExportScopeReadsEverySetInFileOrder) {
  Week();
  Row("edge_node_identity", {{"id", "local"}, {"node_device_id", "node"}, {"restaurant_id", "r1"},
                             {"status", "paired"}, {"paired_at", "2026-01-01T00:00:00Z"},
                             {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}});
  auto scope = store_->BuildStorageArchiveExportScope(ctx_, "2026-03-02");
  ASSERT_TRUE(scope) << scope.error().Text();
  std::vector<std::string> tables;
  for (const auto& row : scope->rows) {
    // A name is added only when the table changes from one row to the next. If a table's rows came
    // in two separate runs it would be listed twice, so the comparison proves grouping as well as
    // order. Sets without rows, such as the discounts here, do not appear.
    if (tables.empty() || tables.back() != row.table) tables.push_back(row.table);
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"orders", "order_lines", "order_line_modifiers", "kitchen_tickets",
                                              "kitchen_ticket_events", "prechecks", "precheck_lines",
                                              "precheck_taxes", "payments", "payment_attempts", "checks",
                                              "local_event_log_summary", "pos_sync_outbox_summary"}));
  // The total covers the summary rows of events and outbox messages too, not just the sales
  // tables.
  EXPECT_EQ(scope->counts.archived_rows, static_cast<int64_t>(scope->rows.size()));
  EXPECT_EQ(scope->counts.closed_orders, 2);
  // Six of the week's nine events belong to the two orders in scope; the other three stay behind
  // with the later sale.
  EXPECT_EQ(scope->counts.local_event_references, 6);
  EXPECT_EQ(scope->counts.outbox_message_references, 6);
  EXPECT_EQ(scope->counts.blocking_outbox_messages, 0);
  EXPECT_EQ(scope->business_date_range, (storage::BusinessDateRange{"2026-03-01", "2026-03-01"}));
  // The open order's shift is dated before the cutoff.
  EXPECT_TRUE(scope->blocked);
  EXPECT_EQ(scope->block_reasons, std::vector<std::string>{"open_operational_boundary"});

  const auto& order = scope->rows.front().row;
  EXPECT_EQ(order.at("id"), "a");
  // A NULL column is kept in the row as a JSON null and not dropped, so the key is there to be
  // looked up.
  EXPECT_EQ(order.at("cancelled_at"), nullptr);
  EXPECT_EQ(order.at("guest_count"), 0);
  const auto& summary = scope->rows.back().row;
  // An outbox row is exported as a summary: the size of the payload is given and the payload
  // itself must be absent.
  EXPECT_EQ(summary.at("payload_policy"), "summary_without_payload");
  EXPECT_EQ(summary.at("payload_size_bytes"), 2);
  EXPECT_FALSE(summary.contains("payload_json"));
  EXPECT_EQ(scope->source.source_node_device_id, "node");
  EXPECT_EQ(scope->source.source_paired_at, "2026-01-01T00:00:00Z");
  ASSERT_FALSE(scope->source.schema_migrations.empty());
  EXPECT_EQ(scope->source.schema_migrations[0].at("version"), "001_init.sql");
  ASSERT_EQ(scope->source.runtime_versions.size(), 1u);
  EXPECT_EQ(scope->source.runtime_versions[0].at("module_name"), "tarvos");

  auto runtime = store_->BuildStorageArchiveApplyRuntimeScope(ctx_, "2026-03-02");
  ASSERT_TRUE(runtime) << runtime.error().Text();
  // The apply is handed the archived counts, so its own count of the same scope has to agree with
  // the export's field by field when nothing has changed in between.
  EXPECT_EQ(runtime->counts, scope->counts);
  EXPECT_EQ(runtime->active_orders, 1);
  EXPECT_EQ(runtime->open_shifts, 1);
}

// The export's lines are put together from the columns; each must be the
// text of its row as gathered, whatever the stored values hold: escapes,
// broken UTF-8, fractions, numbers past the whole-number form, nulls.
TEST_F(StorageStoreTest, StreamedLinesAreTheGatheredRowsAsWritten) {
  Week();
  // The name gathers the hard cases for JSON text: markup characters, quotes, a backslash, a line
  // separator, two control characters, and bytes that are not UTF-8, as C3 must be followed by a
  // continuation byte and FF occurs nowhere in UTF-8.
  Exec("UPDATE order_lines SET name = '<Кофе> & \"bar\"\\' || char(8232, 1, 9) || CAST(X'C328FF' AS TEXT), "
       "quantity = 2.5, comment = NULL WHERE id = 'a-l1'");
  // 1e20 is beyond a 64-bit integer, whose limit is about 9.2e18, so SQLite keeps it as a
  // floating-point number and the line must show it as 1e+20.
  Exec("UPDATE payments SET amount = 1e20 WHERE id = 'a-pay'");
  Exec("UPDATE payment_attempts SET amount = -0.125 WHERE id = 'b-pa'");
  auto built = store_->BuildStorageArchiveExportScope(ctx_, "2026-03-02");
  ASSERT_TRUE(built) << built.error().Text();
  std::vector<std::pair<std::string, std::string>> lines;
  // The sink gets views, so the lines are copied into strings that can be compared after the read
  // has ended.
  auto streamed = store_->StreamStorageArchiveExportScope(ctx_, "2026-03-02", [&](std::string_view t, std::string_view l) {
    lines.emplace_back(t, l);
    return ::platform::Status{};
  });
  ASSERT_TRUE(streamed) << streamed.error().Text();
  EXPECT_EQ(streamed->counts, built->counts);
  // Streamed rows go to the sink alone; the returned scope carries the counts and leaves its row
  // list empty.
  EXPECT_TRUE(streamed->rows.empty());
  ASSERT_EQ(lines.size(), built->rows.size());
  std::string all;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, built->rows[i].table);
    EXPECT_EQ(lines[i].second, storage::ArchiveLine(built->rows[i]));
    all += lines[i].second + "\n";
  }
  for (const char* part : {R"("name":"\u003cКофе\u003e \u0026 \"bar\"\\\u2028\u0001\t)", R"("quantity":2.5)",
                           R"("amount":1e+20)", R"("amount":-0.125)", R"("comment":null)"}) {
    // Looks for literal text, since the comparison above would also pass if both paths wrote the
    // same wrong escape.
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }

  // A refusing sink ends the read with its own error.
  auto refused = store_->StreamStorageArchiveExportScope(
      ctx_, "2026-03-02", [](std::string_view, std::string_view) -> ::platform::Status {
        return std::unexpected(::platform::Error("disk full"));
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "disk full");
}

TEST_F(StorageStoreTest, ScopeBlocksOnlyOnItsOwnUnsentRowsAndEarlierBoundaries) {
  // Both sales have unsent messages, but with cutoff 03-02 only the one of 03-01 is in scope. The
  // blocking count is therefore 1, whereas a count over the whole database would be higher.
  ClosedSale("a", "2026-03-01", 100, "pending");
  ClosedSale("b", "2026-03-05", 100, "failed");
  // An open shift on the cutoff day does not block; the day before does.
  Shift("today", "2026-03-02", "open");
  auto scope = store_->BuildStorageArchiveExportScope(ctx_, "2026-03-02");
  ASSERT_TRUE(scope) << scope.error().Text();
  EXPECT_EQ(scope->counts.blocking_outbox_messages, 1);
  EXPECT_EQ(scope->block_reasons, std::vector<std::string>{"pending_edge_to_cloud_outbox"});

  Shift("yesterday", "2026-03-01", "open");
  scope = store_->BuildStorageArchiveExportScope(ctx_, "2026-03-02");
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->block_reasons,
            (std::vector<std::string>{"pending_edge_to_cloud_outbox", "open_operational_boundary"}));

  // With the unsent row sent, only the boundary is left.
  Exec("UPDATE pos_sync_outbox SET status = 'sent' WHERE aggregate_id = 'a'");
  // The message of sale b is still marked failed at this point, yet the outbox reason disappears,
  // because b lies after the cutoff.
  scope = store_->BuildStorageArchiveExportScope(ctx_, "2026-03-02");
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->block_reasons, std::vector<std::string>{"open_operational_boundary"});
}

// A month of a year-old file: the retention counts, the export scope and the
// counts an apply checks go from the month's checks to its rows by index;
// no statement walks a table whole. Without ANALYZE the plan is the same on
// this small file as on a year's.
TEST_F(StorageStoreTest, CutoffReadsWalkOnlyTheScope) {
  Week();
  // Statements already cached by the setup are noted first, so that the check below looks at those
  // the four cutoff reads add.
  const auto before = db_->CachedStatementTexts();
  const std::set<std::string> known(before.begin(), before.end());
  ASSERT_TRUE(store_->DryRunStorageRetention(ctx_, "2026-03-02"));
  ASSERT_TRUE(store_->BuildStorageArchiveExportPlan(ctx_, "2026-03-02"));
  ASSERT_TRUE(store_->BuildStorageArchiveExportScope(ctx_, "2026-03-02"));
  ASSERT_TRUE(store_->BuildStorageArchiveApplyRuntimeScope(ctx_, "2026-03-02"));
  size_t checked = 0;
  for (const auto& sql : db_->CachedStatementTexts()) {
    // A statement without a placeholder is not bound to the cutoff, so it is left out; the
    // whole-database counts may read more than the scope.
    if (known.contains(sql) || sql.find('?') == std::string::npos) continue;
    ++checked;
    std::vector<::platform::sqlite::Arg> args(std::ranges::count(sql, '?'), ::platform::sqlite::Arg("2026-03-02"));
    auto rows = db_->QueryContext(ctx_, "EXPLAIN QUERY PLAN " + sql, args);
    ASSERT_TRUE(rows) << sql << ": " << rows.error().Text();
    // Each plan row has an id, a parent, an unused number and a text. A text beginning with SCAN
    // means a walk over a whole table or index, while SEARCH means a lookup by key.
    while (rows->Next()) {
      int64_t id = 0, parent = 0, unused = 0;
      std::string detail;
      ASSERT_TRUE(rows->Scan(id, parent, unused, detail));
      // The index of the active orders holds only the few still open; the
      // plan's restaurant stops at the first (the oldest) closed order of
      // the scope.
      const bool walks = detail.starts_with("SCAN ") && detail != "SCAN CONSTANT ROW" &&
                         !detail.ends_with("INDEX orders_active_restaurant_table_updated") &&
                         !(detail.ends_with("INDEX orders_closed_restaurant_closed_at") &&
                           sql.find("LIMIT 1") != std::string::npos);
      EXPECT_FALSE(walks) << detail << "\n  in " << sql;
    }
  }
  // If the cache were empty or the statements were not kept in it, the loop would check nothing
  // and pass. The lower bound rules that out.
  EXPECT_GE(checked, 20u) << "the set statements ran";
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
