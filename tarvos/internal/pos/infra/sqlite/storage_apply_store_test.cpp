// The destructive archive apply against a migrated database of a few sales
// on either side of the cutoff: what it deletes, what it keeps, and that a
// refusal or a failing statement leaves every row and the ledger guards.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/infra/sqlite/testing/storage_fixture.h"
#include "tarvos/internal/pos/infra/sqlite/storage_sets.h"
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace storage = ::tarvos::pos::domain::storage;

// Days strictly before this date are eligible: a sale of 2026-03-01 goes and one of 2026-03-02
// stays. The dates are ISO text, so comparing them as text gives calendar order.
constexpr const char* kCutoff = "2026-03-02";

// The tests call the store on the fixture's own database and then read the tables back with plain
// SQL, so a result never rests on the store's word alone.
class StorageApplyTest : public testing::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is tested here
    // before db_ is dereferenced.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<StorageStore>(*db_);
  }

  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    auto scanned = db_->QueryRow(ctx_, sql, {}).Scan(n);
    EXPECT_TRUE(scanned) << sql << ": " << scanned.error().Text();
    return n;
  }

  // Rows of every table of the schema.
  std::map<std::string, int64_t> AllRows() {
    // The names are collected first and the cursor is closed at the end of the block, before Count
    // runs a query per table. Reading the names from sqlite_master brings every new table of the
    // schema into the comparison, while the temporary list of eligible orders stays out, since
    // temporary tables are listed elsewhere.
    std::vector<std::string> tables;
    {
      auto rows = db_->Query(ctx_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                             {});
      EXPECT_TRUE(rows);
      // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
      // so the loop tests rows itself before using it.
      while (rows && rows->Next()) {
        std::string name;
        EXPECT_TRUE(rows->Scan(name));
        tables.push_back(name);
      }
    }
    std::map<std::string, int64_t> out;
    for (const auto& table : tables) out[table] = Count("SELECT COUNT(*) FROM " + table);
    return out;
  }

  // Name and text of both guards in name order, as one string to compare before and after. A
  // missing guard shortens it, and with both missing it is empty.
  std::string LedgerGuards() {
    std::string sql;
    auto rows = db_->Query(ctx_,
                           "SELECT name || ':' || sql FROM sqlite_master WHERE type = 'trigger' AND name IN "
                           "('financial_operations_no_delete', 'financial_operation_items_no_delete') ORDER BY name",
                           {});
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) {
      std::string line;
      EXPECT_TRUE(rows->Scan(line));
      sql += line + "\n";
    }
    return sql;
  }

  // What an archive exported now would hold.
  storage::ArchiveExportCounts Archived() {
    // Taken from the same scope an export builds, so a test can pass it to the apply as the
    // archive's counts. A failed build is reported and gives empty counts.
    auto scope = store_->BuildStorageArchiveExportScope(ctx_, kCutoff);
    EXPECT_TRUE(scope) << scope.error().Text();
    return scope ? scope->counts : storage::ArchiveExportCounts{};
  }

  static std::vector<std::string> RefusalReasons(const ::platform::Error& err) {
    // The reasons travel as a detail of the error. An error without that detail, such as a failed
    // statement, gives a marker that equals no expected list, so the comparison fails with a
    // readable message.
    const auto* refusal = err.As<storage::ArchiveApplyRefusal>();
    return refusal ? refusal->reasons : std::vector<std::string>{"<no refusal detail>"};
  }

  std::unique_ptr<StorageStore> store_;
};

// Sales a and b fall before the cutoff and c on it. Sale c gets the same refund, override and
// legacy discount as a, so a delete that ignored the cutoff for one of those tables would show in
// the counts.
TEST_F(StorageApplyTest, DeletesExactlyTheArchivedSalesAndKeepsEverythingElse) {
  ClosedSale("a", "2026-03-01", 1200);
  ClosedSale("b", "2026-03-01", 800);
  Refund("a", "2026-03-01");
  OverrideAndLegacyDiscount("a", "2026-03-01");
  ClosedSale("c", kCutoff, 500);
  Refund("c", kCutoff);
  OverrideAndLegacyDiscount("c", kCutoff);
  // Open business of the cutoff day itself does not stand in the way.
  Shift("today", kCutoff, "open");
  const std::string guards = LedgerGuards();
  // Two empty strings would compare equal at the end and prove nothing, so the guards must exist
  // at the start.
  ASSERT_FALSE(guards.empty());

  const storage::ArchiveExportCounts archived = Archived();
  ASSERT_EQ(archived.closed_orders, 2);
  // A second count of the same scope, taken before the delete because afterwards there is nothing
  // left to count.
  auto runtime = store_->BuildStorageArchiveApplyRuntimeScope(ctx_, kCutoff);
  ASSERT_TRUE(runtime);
  const std::map<std::string, int64_t> before = AllRows();

  auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, archived);
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(applied->deleted, runtime->counts) << "the counts of the scope just before";
  EXPECT_FALSE(applied->compaction_error.has_value()) << applied->compaction_error->Text();

  // Each table lost exactly its archived rows, plus the two unarchived
  // tables their rows of the archived sales, the status its kept day, the
  // dry run its listed orders and its day's count of each table with rows
  // under them, and the sessions' kept prechecks those of the archived (paid)
  // prechecks.
  int64_t day_tables = 0;
  for (int64_t n : {archived.order_lines, archived.order_line_modifiers, archived.prechecks, archived.precheck_lines,
                    archived.precheck_line_modifiers, archived.precheck_discounts, archived.precheck_surcharges,
                    archived.precheck_taxes, archived.payments, archived.payment_attempts,
                    archived.financial_operations, archived.financial_operation_items}) {
    // A table adds one however many rows it lost, because both archived sales share a day and the
    // kept counts have one row per day and table. Two sales with order lines still remove a single
    // order_lines row of 2026-03-01.
    day_tables += n > 0 ? 1 : 0;
  }
  // Tables left out of this map must lose nothing. The single storage_closed_dates row is
  // 2026-03-01, shared by both archived sales.
  const std::map<std::string, int64_t> gone{
      {"orders", archived.closed_orders},
      {"order_lines", archived.order_lines},
      {"order_line_modifiers", archived.order_line_modifiers},
      {"kitchen_tickets", archived.kitchen_tickets},
      {"kitchen_ticket_events", archived.kitchen_ticket_events},
      {"prechecks", archived.prechecks},
      {"precheck_lines", archived.precheck_lines},
      {"precheck_taxes", archived.precheck_taxes},
      {"payments", archived.payments},
      {"payment_attempts", archived.payment_attempts},
      {"checks", archived.checks},
      {"financial_operations", archived.financial_operations},
      {"financial_operation_items", archived.financial_operation_items},
      {"local_event_log", archived.local_event_references},
      {"pos_sync_outbox", archived.outbox_message_references},
      {"manager_override_audit", 1},
      {"order_level_discounts", 1},
      {"storage_closed_dates", 1},
      {"storage_closed_orders", archived.closed_orders},
      {"storage_closed_date_rows", day_tables},
      {"cash_session_paid_prechecks", archived.prechecks},
  };
  for (const auto& [table, rows] : AllRows()) {
    auto it = gone.find(table);
    // A table that did not exist before makes at() throw, so an apply that left a new permanent
    // table behind would fail here as well.
    EXPECT_EQ(rows, before.at(table) - (it == gone.end() ? 0 : it->second)) << table;
  }
  // Equal totals do not tell which rows went, so the identities are checked too: a and b are gone,
  // while c keeps its check, its outbox rows and its override.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders WHERE id IN ('a', 'b')"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checks WHERE id = 'c-c'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pos_sync_outbox WHERE aggregate_id LIKE 'c%'"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM manager_override_audit WHERE order_id = 'c'"), 1);

  // The ledger is append-only again, with the same guards as before.
  EXPECT_EQ(LedgerGuards(), guards);
  // A BEFORE DELETE trigger fires per matching row, so the attempt needs a row that still exists:
  // the refund of c was kept for this. Against a missing id the delete would succeed without
  // touching the guard.
  auto removed = db_->Exec(ctx_, "DELETE FROM financial_operation_items WHERE id = 'c-foi'", {});
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().Text().find("financial_operation_items are append-only"), std::string::npos);
  removed = db_->Exec(ctx_, "DELETE FROM financial_operations WHERE id = 'c-fo'", {});
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().Text().find("financial_operations are append-only"), std::string::npos);

  std::string integrity;
  ASSERT_TRUE(db_->QueryRow(ctx_, "PRAGMA integrity_check", {}).Scan(integrity));
  EXPECT_EQ(integrity, "ok");

  // Applying the same archive again finds none of its rows.
  auto again = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, archived);
  // The second run deletes zero rows while the archive still claims those of two sales, so the
  // comparison of counts refuses it.
  ASSERT_FALSE(again);
  EXPECT_EQ(RefusalReasons(again.error()), std::vector<std::string>{"archive_counts_mismatch"});
}

// An export that overlaps the delete reads every table on one side of it:
// the delete waits for the connection while the export reads its first
// archived table, and gets it as soon as the export lets go.
TEST_F(StorageApplyTest, AnExportOverlappingTheDeleteReadsEveryTableOnOneSideOfIt) {
  ClosedSale("a", "2026-03-01", 1200);
  ClosedSale("b", "2026-03-01", 800);
  Refund("a", "2026-03-01");
  const storage::ArchiveExportCounts archived = Archived();
  ASSERT_EQ(archived.closed_orders, 2);

  // The whole delete commits while the export has written its first line:
  // the tables it reads after that still hold every row it archives.
  ::platform::Result<storage::ArchiveApplyOutcome> applied = ::platform::Fail("not run");
  std::atomic<bool> done{false};
  std::thread deleter;
  bool beside = false;
  auto scope = store_->StreamStorageArchiveExportScope(ctx_, kCutoff, [&](std::string_view, std::string_view) {
    // The callback runs for each line the export writes, but the thread is joinable after the
    // first call, so just one delete is started.
    if (!deleter.joinable()) {
      deleter = std::thread([&] {
        applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, archived);
        done = true;
      });
      // Waiting inside the callback keeps the export in the middle of its work until the delete
      // has finished or the wait gives up. The outcome is kept in beside and checked after the
      // join.
      beside = ::platform::testing::WaitFor([&] { return done.load(); });
    }
    return ::platform::Status{};
  });
  // Joining a thread that was never started throws, which would happen if the export wrote no line
  // at all.
  ASSERT_TRUE(deleter.joinable());
  deleter.join();

  EXPECT_TRUE(beside) << "the delete waited for the export to end";
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM orders"), 0);
  ASSERT_TRUE(scope) << scope.error().Text();
  // The orders table is already empty at this point, so counts equal to those taken before the
  // delete can only come from reads that did not see it.
  EXPECT_EQ(scope->counts, archived) << "the export saw part of the rows before the delete and part after";
}

TEST_F(StorageApplyTest, NothingEligibleCommitsWithZeroCounts) {
  ClosedSale("c", kCutoff, 500);
  const auto before = AllRows();
  // An empty archive matches a delete that removed nothing, so the apply commits instead of
  // refusing. The sale of the cutoff day must come through untouched.
  auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, storage::ArchiveExportCounts{});
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(applied->deleted, storage::ArchiveExportCounts{});
  EXPECT_EQ(AllRows(), before);
}

// Rows written after the export: the archive does not hold them, so the
// apply deletes nothing at all.
TEST_F(StorageApplyTest, RowsWrittenAfterTheExportBlockTheWholeDelete) {
  ClosedSale("a", "2026-03-01", 1200);
  ClosedSale("b", "2026-03-01", 800);
  struct Case {
    std::string name;
    std::function<void()> write;
  };
  // Each write adds rows that belong to the scope through their order, even when their own time is
  // after the cutoff, like the kitchen event of 2026-03-03. The late event is written as sent,
  // since a pending one would be refused earlier, for the outbox and not for the counts.
  const std::vector<Case> cases{
      {"a refund of an archived check", [&] { Refund("a", "2026-03-01"); }},
      {"a late kitchen event of an archived ticket",
       [&] {
         Row("kitchen_ticket_events", {{"id", "a-ke2"}, {"ticket_id", "a-kt"}, {"order_line_id", "a-l1"},
                                       {"from_status", "served"}, {"to_status", "served"}, {"command_id", "k-late"},
                                       {"occurred_at", "2026-03-03T09:00:00Z"}, {"created_at", "2026-03-03T09:00:00Z"}});
       }},
      {"a sale of an earlier day closed later", [&] { ClosedSale("late", "2026-03-01", 300); }},
      {"an event about an archived order",
       [&] { Event("a-late", "Order", "a", "edge_to_cloud", "sent", "2026-03-03T09:00:00Z"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the counts are taken anew each time. They include what
    // earlier cases wrote, and the mismatch comes from this case's write alone.
    const storage::ArchiveExportCounts archived = Archived();
    c.write();
    const auto before = AllRows();
    auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, archived);
    ASSERT_FALSE(applied);
    EXPECT_EQ(RefusalReasons(applied.error()), std::vector<std::string>{"archive_counts_mismatch"});
    EXPECT_EQ(applied.error().Text(),
              "invalid domain operation: storage archive destructive apply blocked: archive_counts_mismatch");
    // The counts are compared only after the deletes have run, so unchanged tables here show that
    // the transaction was rolled back, not that nothing was tried.
    EXPECT_EQ(AllRows(), before);
  }
}

TEST_F(StorageApplyTest, RefusesWhileTheScopeWaitsForTheCloudOrEarlierBusinessIsOpen) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> reasons;
  };
  // Each case builds on the one before: the pending event alone, then the open shift beside it,
  // then the event sent with the shift left open. The middle case expects both reasons, the outbox
  // first, which is the order in which the safety check adds them.
  const std::vector<Case> cases{
      {"an unsent event of an archived order", [&] { ClosedSale("a", "2026-03-01", 100, "pending"); },
       {"pending_edge_to_cloud_outbox"}},
      {"and a shift of the day before still open", [&] { Shift("yesterday", "2026-03-01", "open"); },
       {"pending_edge_to_cloud_outbox", "open_operational_boundary"}},
      {"the event sent, the shift still open",
       [&] { Exec("UPDATE pos_sync_outbox SET status = 'sent' WHERE aggregate_id = 'a'"); },
       {"open_operational_boundary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = AllRows();
    // The counts passed in are current, so a mismatch cannot be what refuses the apply.
    auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, Archived());
    ASSERT_FALSE(applied);
    EXPECT_EQ(RefusalReasons(applied.error()), c.reasons);
    EXPECT_EQ(AllRows(), before);
  }
}

// Statements the writer connection starts, in order, from any thread;
// before one that starts with hold_at, waits for hold() to say go.
struct StatementLog {
  // Guards sql, since the apply and the till both run statements on the traced connection from
  // their own threads.
  std::mutex mu;
  std::vector<std::string> sql;
  std::string hold_at;
  std::function<bool()> hold;
  // SQLite calls this on the thread that runs the statement, just before it starts, and for this
  // kind of event passes the prepared statement. The text is read as it was prepared, with its
  // placeholders unfilled.
  static int OnStatement(unsigned, void* self, void* stmt, void*) {
    auto* log = static_cast<StatementLog*>(self);
    const std::string text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // Waits before taking the lock and before the statement runs, so the step keeps the writer
    // while the other thread queues for it.
    if (log->hold && text.starts_with(log->hold_at)) (void)::platform::testing::WaitFor(log->hold);  // checked below
    std::lock_guard lock(log->mu);
    log->sql.push_back(text);
    return 0;
  }
};

TEST_F(StorageApplyTest, TheFileShrinksInStepsWhileOtherWritesGoOn) {
  // The archived sales carry large event payloads, so their delete frees
  // many pages; a till writes all the while. The compaction gives the pages
  // back in steps on the writer, the till's writes landing between them,
  // never in one rebuild of the file that holds the write lock throughout.
  ClosedSale("a", "2026-03-01", 1200);
  // 120 payloads of 30,000 characters are about 3.6 MB. With pages of 4096 bytes that is some 870
  // pages, more than the first step of 256 can give back, so the compaction needs several. The
  // added quotes make each payload a valid JSON string.
  for (int i = 0; i < 120; ++i) {
    Row("local_event_log", {{"id", "big-" + std::to_string(i)}, {"event_id", "big-" + std::to_string(i)},
                            {"command_id", "big-" + std::to_string(i)}, {"event_type", "OrderChanged"},
                            {"aggregate_type", "Order"}, {"aggregate_id", "a"}, {"device_id", "node"},
                            {"node_device_id", "node"}, {"payload_json", "\"" + std::string(30000, 'x') + "\""},
                            {"occurred_at", "2026-03-01T12:00:00Z"}, {"created_at", "2026-03-01T12:00:00Z"}});
  }
  Exec("CREATE TABLE till_probe (v INTEGER)");
  Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  int64_t pages_before = Count("PRAGMA page_count");
  // Counted after the large events are written, because they are about order a and belong to its
  // archive.
  const storage::ArchiveExportCounts archived = Archived();

  StatementLog log;
  // Each step starts only once the till waits for the writer, so that how
  // the two interleave does not hang on the machine's scheduling: the writer
  // goes to its waiters in their order, and the till is first in line.
  log.hold_at = "PRAGMA incremental_vacuum";
  log.hold = [&] { return db_->Waiting() > 0; };
  sqlite3* raw = nullptr;
  {
    // The connection is taken only to learn its handle and is released at once; kept, it would
    // leave the apply and the till waiting for it. The trace set on the handle then sees the
    // statements of both.
    auto conn = db_->Acquire(ctx_);
    ASSERT_TRUE(conn);
    raw = conn->Raw();
    conn->Release();
  }
  sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, &StatementLog::OnStatement, &log);
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::thread till([&] {
    ::tarvos::platform::tx::TxManager tx(*db_);
    while (!stop) {
      // The till goes through a transaction manager like the apply, so it waits its turn for the
      // writer. Any insert that fails is counted and fails the test later.
      auto wrote = tx.WithinTx(ctx_, [&](const Context& c) -> ::platform::Status {
        auto done = ::tarvos::platform::tx::RunnerFor(c, *db_).Exec(c, "INSERT INTO till_probe VALUES (1)", {});
        if (!done) return ::platform::Fail(done.error());
        return {};
      });
      if (!wrote) ++failed;
    }
  });
  auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, archived);
  // The till is stopped and joined before any ASSERT, because returning with a running thread
  // would end the process. Once it is joined and the trace is off, the log can be read without its
  // lock.
  stop = true;
  till.join();
  sqlite3_trace_v2(raw, 0, nullptr, nullptr);
  ASSERT_TRUE(applied) << applied.error().Text();
  ASSERT_FALSE(applied->compaction_error.has_value()) << applied->compaction_error->Text();
  EXPECT_EQ(failed.load(), 0);

  int steps = 0, writes_between = 0, writes_since_step = 0;
  for (const auto& sql : log.sql) {
    EXPECT_NE(sql, "VACUUM");
    if (sql.starts_with("PRAGMA incremental_vacuum")) {
      // Counts the gaps between two steps that hold at least one insert; writes before the first
      // step or after the last do not count. The sequence step, insert, insert, step, step has
      // three steps but only one such gap, where two are required.
      if (steps > 0 && writes_since_step > 0) ++writes_between;
      ++steps;
      writes_since_step = 0;
    }
    if (sql.starts_with("INSERT INTO till_probe")) ++writes_since_step;
  }
  // With a single step the next check would compare zero with zero.
  EXPECT_GE(steps, 2);
  EXPECT_EQ(writes_between, steps - 1) << "a step followed another with no write between";
  EXPECT_EQ(Count("PRAGMA freelist_count"), 0);
  EXPECT_LT(Count("PRAGMA page_count"), pages_before / 2);
}

TEST_F(StorageApplyTest, AFailingStatementRollsBackRowsAndLedgerGuards) {
  ClosedSale("a", "2026-03-01", 1200);
  Refund("a", "2026-03-01");
  // The last statement of the delete fails; every earlier one is undone.
  Exec("CREATE TRIGGER orders_held BEFORE DELETE ON orders BEGIN SELECT RAISE(ABORT, 'orders held'); END");
  const std::string guards = LedgerGuards();
  const auto before = AllRows();
  auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, Archived());
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().Text().find("orders held"), std::string::npos) << applied.error().Text();
  // A failed statement carries no refusal detail, which is how a caller tells it from a refusal
  // with reasons.
  EXPECT_EQ(applied.error().As<storage::ArchiveApplyRefusal>(), nullptr);
  EXPECT_EQ(AllRows(), before);
  EXPECT_EQ(LedgerGuards(), guards);
}

// The status reads counts that triggers keep. Through inserts, status and
// direction changes, changed checks and the apply's deletes they stay what a
// count of the rows gives, and the migrations' own first counts agree too.
TEST_F(StorageApplyTest, KeptCountsStayEqualToACountOfTheRows) {
  // One set of figures built in two ways: counted() reads the rows themselves and kept() asks the
  // store. The lists are compared in order, so the store must also return its groups and days in
  // the order of the queries below.
  struct Counted {
    storage::TableCounts tables;
    std::vector<std::string> outbox;
    int64_t blocking = 0;
    std::vector<std::string> days;
    // The rows under every closed order with a check, whatever its day.
    storage::RetentionEligibleCounts eligible;
    bool operator==(const Counted&) const = default;
  };
  // Later than every date used here, so as a cutoff it makes each closed order with a check
  // eligible.
  constexpr const char* kEveryDay = "9999-12-31";
  auto day = [](const std::string& date, int64_t orders, int64_t checks, int64_t total, const std::string& first,
                const std::string& last) {
    return date + " orders=" + std::to_string(orders) + " checks=" + std::to_string(checks) +
           " total=" + std::to_string(total) + " " + AnswerTimeText(first) + ".." + AnswerTimeText(last);
  };
  auto groups = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto rows = db_->Query(ctx_, sql, {});
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) {
      std::string status, direction;
      int64_t n = 0;
      EXPECT_TRUE(rows->Scan(status, direction, n));
      out.push_back(direction + "/" + status + "=" + std::to_string(n));
    }
    return out;
  };
  auto counted = [&] {
    Counted c;
    auto& t = c.tables;
    for (auto [table, out] : std::initializer_list<std::pair<const char*, int64_t*>>{
             {"orders", &t.orders}, {"order_lines", &t.order_lines}, {"order_line_modifiers", &t.order_line_modifiers},
             {"prechecks", &t.prechecks}, {"precheck_lines", &t.precheck_lines},
             {"precheck_line_modifiers", &t.precheck_line_modifiers}, {"precheck_discounts", &t.precheck_discounts},
             {"precheck_surcharges", &t.precheck_surcharges}, {"precheck_taxes", &t.precheck_taxes},
             {"payments", &t.payments}, {"payment_attempts", &t.payment_attempts}, {"checks", &t.checks},
             {"financial_operations", &t.financial_operations},
             {"financial_operation_items", &t.financial_operation_items}, {"shifts", &t.shifts},
             {"cash_sessions", &t.cash_sessions}, {"local_event_log", &t.local_events},
             {"pos_sync_outbox", &t.outbox_messages}}) {
      *out = Count(std::string("SELECT COUNT(*) FROM ") + table);
    }
    for (auto [status, out] : std::initializer_list<std::pair<const char*, int64_t*>>{
             {"open", &t.open_orders}, {"locked", &t.locked_orders}, {"closed", &t.closed_orders},
             {"cancelled", &t.cancelled_orders}}) {
      *out = Count(std::string("SELECT COUNT(*) FROM orders WHERE status = '") + status + "'");
    }
    t.open_shifts = Count("SELECT COUNT(*) FROM shifts WHERE status = 'open'");
    t.open_cash_sessions = Count("SELECT COUNT(*) FROM cash_sessions WHERE status = 'open'");
    c.outbox = groups("SELECT status, sync_direction, COUNT(*) FROM pos_sync_outbox GROUP BY status, sync_direction "
                      "ORDER BY sync_direction, status");
    c.blocking = Count("SELECT COUNT(*) FROM pos_sync_outbox WHERE sync_direction = 'edge_to_cloud' AND status <> 'sent'");
    // An order may have several checks, so orders are counted by distinct id while the totals are
    // summed per check. The join leaves out a closed order without a check, and the newest day
    // comes first.
    auto rows = db_->Query(ctx_,
                           "SELECT c.business_date_local, COUNT(DISTINCT o.id), COUNT(DISTINCT c.id), SUM(c.total), "
                           "MIN(c.closed_at), MAX(c.closed_at) FROM checks c JOIN orders o ON o.id = c.order_id "
                           "WHERE o.status = 'closed' GROUP BY c.business_date_local ORDER BY c.business_date_local DESC",
                           {});
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) {
      std::string date, first, last;
      int64_t orders = 0, checks = 0, total = 0;
      EXPECT_TRUE(rows->Scan(date, orders, checks, total, first, last));
      c.days.push_back(day(date, orders, checks, total, first, last));
    }
    auto& e = c.eligible;
    for (auto [key, out] : std::initializer_list<std::pair<const char*, int64_t*>>{
             {"orders", &e.closed_orders}, {"checks", &e.checks}, {"order_lines", &e.order_lines},
             {"order_line_modifiers", &e.order_line_modifiers}, {"prechecks", &e.prechecks},
             {"precheck_lines", &e.precheck_lines}, {"precheck_line_modifiers", &e.precheck_line_modifiers},
             {"precheck_discounts", &e.precheck_discounts}, {"precheck_surcharges", &e.precheck_surcharges},
             {"precheck_taxes", &e.precheck_taxes}, {"payments", &e.payments},
             {"payment_attempts", &e.payment_attempts}, {"financial_operations", &e.financial_operations},
             {"financial_operation_items", &e.financial_operation_items}}) {
      const std::string sql = ArchiveCountStatement(*FindArchiveSet(key));
      // The statement may name the cutoff more than once, so the same date is repeated for each
      // placeholder.
      const std::vector<::platform::sqlite::Arg> args(CutoffPlaceholders(sql), ::platform::sqlite::Arg(kEveryDay));
      EXPECT_TRUE(db_->QueryRowContext(ctx_, sql, args).Scan(*out)) << sql;
    }
    return c;
  };
  auto kept = [&] {
    auto status = store_->GetStorageLifecycleStatus(ctx_);
    EXPECT_TRUE(status) << status.error().Text();
    Counted c;
    // The failure is already reported; returning empty figures avoids dereferencing a missing
    // result and makes the comparison fail too.
    if (!status) return c;
    c.tables = status->tables;
    for (const auto& g : *status->outbox) c.outbox.push_back(g.sync_direction + "/" + g.status + "=" + std::to_string(g.count));
    c.blocking = status->blocking_outbox_messages;
    for (const auto& d : *status->closed_orders_by_business_date) {
      c.days.push_back(day(d.business_date_local, d.orders, d.checks, d.total_amount, d.first_closed_at, d.last_closed_at));
    }
    auto dry = store_->DryRunStorageRetention(ctx_, kEveryDay);
    EXPECT_TRUE(dry) << dry.error().Text();
    if (dry) c.eligible = dry->eligible;
    return c;
  };

  ClosedSale("a", "2026-03-01", 1200);
  // Its outbox rows start as failed, so the blocking count is not zero when first compared.
  ClosedSale("b", "2026-03-01", 800, "failed");
  Refund("a", "2026-03-01");
  ClosedSale("c", kCutoff, 500);
  Shift("late", "2026-03-01", "open");
  Order("late-1", "open", "late", "2026-03-01T13:00:00Z");
  EXPECT_EQ(kept(), counted()) << "after the sales";
  EXPECT_EQ(kept().tables.orders, 4);

  Exec("UPDATE orders SET status = 'locked' WHERE id = 'late-1'");
  Exec("UPDATE orders SET status = 'cancelled', cancelled_at = updated_at WHERE id = 'late-1'");
  // Closing the shift, cancelling its order and marking the failed messages as sent also clear the
  // way for the apply further down, which would refuse while they stand.
  Exec("UPDATE shifts SET status = 'closed' WHERE id = 'late'");
  Exec("UPDATE pos_sync_outbox SET status = 'sent' WHERE status = 'failed'");
  // A change of direction alone moves a row between groups too.
  Exec("UPDATE pos_sync_outbox SET sync_direction = 'edge_to_cloud' WHERE aggregate_id = 'c-pay'");
  // Touches neither status nor direction, so no group may change.
  Exec("UPDATE pos_sync_outbox SET attempts = attempts + 1");
  EXPECT_EQ(kept(), counted()) << "after status changes";
  // The one blocking message is the payment of c. It belongs to the cutoff day, outside the scope
  // of the apply, and so does not stop it later.
  EXPECT_EQ(kept().blocking, 1);

  // A day's figures through its checks' changes: a check written before its
  // order closes, a total and a closing time corrected, an order reopened
  // and closed again, a check moved to another day and back, and the day's
  // last check removed (its closing time is then read again).
  ClosedSale("d", kCutoff, 300);
  Exec("UPDATE orders SET status = 'locked' WHERE id = 'd'");
  Exec("DELETE FROM checks WHERE id = 'd-c'");
  const std::string write_d = std::string("INSERT INTO checks (id, order_id, total, business_date_local, closed_at, "
                                          "created_at, updated_at) VALUES ('d-c', 'd', 300, '") +
                              kCutoff + "', '2026-03-02T18:00:00Z', '2026-03-02T18:00:00Z', '2026-03-02T18:00:00Z')";
  Exec(write_d);
  EXPECT_EQ(kept(), counted()) << "a check of an order not yet closed";
  Exec("UPDATE orders SET status = 'closed' WHERE id = 'd'");
  EXPECT_EQ(kept(), counted()) << "its order closed";
  Exec("UPDATE checks SET total = 350, closed_at = '2026-03-02T19:00:00Z' WHERE id = 'd-c'");
  // No compared figure uses this column, so writing it on every check must leave the days as they
  // were.
  Exec("UPDATE checks SET print_confirmed_at = closed_at");
  EXPECT_EQ(kept(), counted()) << "a check corrected";
  Exec("UPDATE orders SET status = 'locked' WHERE id = 'a'");
  EXPECT_EQ(kept(), counted()) << "an order reopened";
  Exec("UPDATE orders SET status = 'closed' WHERE id = 'a'");
  // Takes 800 off 2026-03-01, leaving the 1200 of a, and opens a day of its own for 2026-02-28.
  Exec("UPDATE checks SET business_date_local = '2026-02-28' WHERE id = 'b-c'");
  EXPECT_EQ(kept(), counted()) << "a check moved to another day";
  Exec("UPDATE checks SET business_date_local = '2026-03-01' WHERE id = 'b-c'");
  Exec("DELETE FROM checks WHERE id = 'd-c'");
  EXPECT_EQ(kept(), counted()) << "the day's last check removed";
  ASSERT_FALSE(kept().days.empty());
  // The removed check had the day's latest closing time, 19:00, so the last time must fall back to
  // the 12:00 of c. Order d is still closed but has no check now, which leaves one order and a
  // total of 500.
  EXPECT_EQ(kept().days[0], day(kCutoff, 1, 1, 500, "2026-03-02T12:00:00Z", "2026-03-02T12:00:00Z"));
  Exec(write_d);
  EXPECT_EQ(kept(), counted()) << "the check written again";

  auto applied = store_->ApplyStorageArchiveDestructive(ctx_, kCutoff, Archived());
  ASSERT_TRUE(applied) << applied.error().Text();
  // Only a and b go; c and d belong to the cutoff day.
  EXPECT_EQ(applied->deleted.closed_orders, 2);
  EXPECT_EQ(kept(), counted()) << "after the apply";

  const char* root = std::getenv("POS_SOURCE_DIR");
  // The kept figures are spoiled on purpose, so agreement at the end can only come from the
  // migrations counting the rows again.
  Exec("UPDATE storage_row_counts SET row_count = 0");
  Exec("UPDATE storage_closed_dates SET orders = 7, stale = 1");
  Exec("UPDATE storage_closed_date_rows SET row_count = 7");
  // Run in number order, over a database that already has them and has since lost rows to the
  // apply.
  for (const char* name : {"009_storage_row_counts.sql", "010_closed_date_counts.sql",
                           "011_one_statement_status_counts.sql", "018_closed_date_row_counts.sql"}) {
    std::ifstream file(std::string(root ? root : ".") + "/migrations/sqlite/" + name);
    ASSERT_TRUE(file) << name;
    std::stringstream migration;
    migration << file.rdbuf();
    Exec(migration.str());
  }
  EXPECT_EQ(kept(), counted()) << "counted again by the migrations";
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
