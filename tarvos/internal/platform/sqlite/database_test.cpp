/*
 * Pins down how the shared database handle behaves under its users: scanning, errors, the split
 * between the writer and the readers, queueing, cancellation, statement reuse, checkpoints and
 * closing. The fixture gives a table t with rows 'a' and 'b', so expected counts build on 2.
 * Concurrency tests hold a connection through Acquire or an open cursor; where order counts, they
 * watch Waiting to know that a thread has joined the line before the next step. Releasing or
 * draining what is held then lets the queue move. Some tests reach the raw engine handle to see
 * what the wrapper does not report.
 */
#include "platform/sqlite/database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>


#include "platform/testing/temp_dir.h"
#include "platform/testing/wait.h"
#include "tarvos/internal/platform/sqlite/open.h"

namespace tarvos::platform::sqlite {
namespace {

using namespace std::chrono_literals;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Open(dir_.Join("test.db"));
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->Exec(ctx_, "CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, note TEXT);"
                                "INSERT INTO t VALUES ('a', 1, NULL); INSERT INTO t VALUES ('b', 2, 'x');",
                          {}));
  }
  ::platform::testing::TempDir dir_;
  Context ctx_ = Context::Background();
  // Destroyed before dir_, which is declared earlier, so the handle goes before its directory
  // object.
  std::unique_ptr<::platform::sqlite::Database> db_;
};

TEST_F(DatabaseTest, RowsScanNullableAndPlainColumns) {
  auto rows = db_->Query(ctx_, "SELECT id, n, note FROM t WHERE n >= ? ORDER BY id", {1});
  ASSERT_TRUE(rows);
  std::vector<std::pair<std::string, std::optional<std::string>>> got;
  while (rows->Next()) {
    std::string id;
    int64_t n = 0;
    std::optional<std::string> note;
    ASSERT_TRUE(rows->Scan(id, n, note));
    got.emplace_back(id, note);
  }
  // Next also returns false on an error; Err tells that apart from the last row.
  ASSERT_TRUE(rows->Err());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].second.has_value());
  EXPECT_EQ(got[1].second, "x");

  std::string note;
  // Row 'a' has a NULL note: a plain string cannot show that, so the scan fails rather than
  // passing it off as empty.
  auto null_into_plain = db_->QueryRow(ctx_, "SELECT note FROM t WHERE id = ?", {"a"}).Scan(note);
  EXPECT_FALSE(null_into_plain);
}

TEST_F(DatabaseTest, SingleRowWithoutRowReportsNoRows) {
  std::string id;
  auto st = db_->QueryRow(ctx_, "SELECT id FROM t WHERE id = ?", {"zz"}).Scan(id);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(::platform::sqlite::kNoRows));
}

TEST_F(DatabaseTest, ExecReportsChangesAndEngineErrors) {
  auto changed = db_->Exec(ctx_, "UPDATE t SET n = n + 1", {});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2);
  auto dup = db_->Exec(ctx_, "INSERT INTO t (id) VALUES (?)", {"a"});
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().Text().find("UNIQUE constraint failed"), std::string::npos) << dup.error().Text();
}

TEST_F(DatabaseTest, OpenCursorHoldsTheConnectionUntilClosed) {
  auto rows = db_->Query(ctx_, "PRAGMA table_info(t)", {});
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  auto [short_ctx, cancel] = Context::WithTimeout(ctx_, 30ms);
  auto waiting = db_->Acquire(short_ctx);
  ASSERT_FALSE(waiting) << "the cursor still holds the writer";
  EXPECT_TRUE(waiting.error().Is(::platform::kDeadlineExceeded));
  rows->Close();
  EXPECT_TRUE(db_->Acquire(ctx_));
  cancel();
}

// Reads run on the readers beside the writer and beside each other: every
// reader in the middle of a read at once, a write committing meanwhile; one
// read more waits for a reader in arrival order, as for the writer.
TEST_F(DatabaseTest, ReadsRunSideBySideOnReadersAndQueueWhenAllAreBusy) {
  ASSERT_EQ(db_->Readers(), 8u);
  std::vector<::platform::sqlite::Rows> cursors;
  for (size_t i = 0; i < db_->Readers(); ++i) {
    auto rows = db_->Query(ctx_, "SELECT id FROM t ORDER BY id", {});
    ASSERT_TRUE(rows);
    // Stepping onto the first row starts the read, which fixes the snapshot and keeps the reader
    // busy.
    ASSERT_TRUE(rows->Next());
    cursors.push_back(std::move(*rows));
  }
  ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO t (id, n) VALUES ('c', 3)", {})) << "the writer is free beside the reads";

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // Taken before the thread starts: the wait below for one more in the queue puts thread i in
    // line before thread i + 1 exists.
    const size_t queued = db_->Waiting();
    waiters.emplace_back([&, i] {
      auto rows = db_->Query(ctx_, "SELECT count(*) FROM t", {});
      ASSERT_TRUE(rows);
      ASSERT_TRUE(rows->Next());
      EXPECT_EQ(std::get<int64_t>(rows->Current()[0]), 3) << "a read sees the commit made before it started";
      std::lock_guard lock(mu);
      order.push_back(i);  // with the reader still held: one free reader serves them in turn
    });
    ASSERT_TRUE(::platform::testing::WaitFor([&] { return db_->Waiting() == queued + 1; }));
  }
  for (auto& rows : cursors) {
    // Each cursor goes on reading the snapshot it started with.
    std::vector<std::string> rest;
    while (rows.Next()) rest.push_back(std::get<std::string>(rows.Current()[0]));
    ASSERT_TRUE(rows.Err());
    // 'a' was read before the insert and 'c' came after the snapshot, which leaves only 'b'.
    EXPECT_EQ(rest, (std::vector<std::string>{"b"}));
    // Draining the first cursor freed its reader while the other seven stay held, so the three
    // waiters must pass through that one in turn.
    if (&rows == &cursors.front()) {
      for (auto& t : waiters) t.join();
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A reader sees what the writer committed and nothing it has not: a
// command's answer goes out after its commit, so the next read sees it.
TEST_F(DatabaseTest, AReadOnAReaderSeesEveryCommitAndNoOpenTransaction) {
  auto count = [&] {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM t", {}).Scan(n));
    return n;
  };
  auto writer = db_->Acquire(ctx_);
  ASSERT_TRUE(writer);
  // IMMEDIATE takes the write lock at once, so the reads below run beside a real open write.
  ASSERT_TRUE(writer->Exec(ctx_, "BEGIN IMMEDIATE; INSERT INTO t (id) VALUES ('c');", {}));
  EXPECT_EQ(count(), 2) << "read beside the open transaction";
  ASSERT_TRUE(writer->Exec(ctx_, "COMMIT", {}));
  EXPECT_EQ(count(), 3) << "read right after the commit, the writer still held";
  writer->Release();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO t (id) VALUES (?)", {"w" + std::to_string(i)}));
    // Three rows stood before the loop and round i has added i + 1, so round 0 expects 4.
    ASSERT_EQ(count(), 4 + i);
  }
}

// What a reader must not run goes to the writer: writes spelled as reads,
// connection settings, the writer's own temporary tables. Kept statements
// follow a schema change made on the writer.
TEST_F(DatabaseTest, StatementsAReaderCannotRunGoToTheWriter) {
  // A temporary table exists only on the connection that made it, here the writer.
  ASSERT_TRUE(db_->Exec(ctx_, "CREATE TEMP TABLE scratch (v INTEGER); INSERT INTO scratch VALUES (41);", {}));
  // Order matters: the first case inserts 'w', the last counts it. The second reads 41 from the
  // temporary table and gives 42, in lower case with leading blanks so that routing cannot lean on
  // the spelling.
  struct Case {
    const char* sql;
    int64_t want;
  } cases[] = {
      {"WITH v(n) AS (SELECT 7) INSERT INTO t (id, n) SELECT 'w', n FROM v RETURNING n", 7},
      {"  select v + 1 from scratch", 42},
      {"PRAGMA busy_timeout", 5000},
      {"SELECT count(*) FROM t WHERE id = 'w'", 1},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    auto st = db_->QueryRow(ctx_, c.sql, {}).Scan(got);
    ASSERT_TRUE(st) << c.sql << ": " << st.error().Text();
    EXPECT_EQ(got, c.want) << c.sql;
  }

  // Same text both times, so a kept statement must be prepared anew after the ALTER to show the
  // fourth column; the cursor ends as the lambda returns.
  auto columns = [&] {
    auto rows = db_->Query(ctx_, "SELECT * FROM t", {});
    EXPECT_TRUE(rows);
    return rows ? rows->Columns().size() : 0;
  };
  EXPECT_EQ(columns(), 3u);
  ASSERT_TRUE(db_->Exec(ctx_, "ALTER TABLE t ADD COLUMN extra TEXT", {}));
  EXPECT_EQ(columns(), 4u);
}

// A read on a reader ends with its context; Close waits for a reader's
// cursor to end before it closes anything, and refuses reads after.
TEST_F(DatabaseTest, ReadsOnReadersEndWithTheirContextAndCloseWaitsForThem) {
  {
    // The writer held: the cursor opens only on a reader.
    auto writer = db_->Acquire(ctx_);
    ASSERT_TRUE(writer);
    auto [read_ctx, cancel] = Context::WithCancel(ctx_);
    // max needs every row of an endless recursion, so Next can return only when the context stops
    // it.
    auto endless = db_->Query(read_ctx,
                              "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT max(i) FROM c",
                              {});
    ASSERT_TRUE(endless) << endless.error().Text();
    std::thread canceller([c = cancel] {
      std::this_thread::sleep_for(20ms);
      c();
    });
    EXPECT_FALSE(endless->Next());
    canceller.join();
    ASSERT_FALSE(endless->Err());
    EXPECT_TRUE(endless->Err().error().Is(::platform::kCanceled)) << endless->Err().error().Text();
  }

  auto rows = db_->Query(ctx_, "SELECT id FROM t ORDER BY id", {});
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    db_->Close();
    closed = true;
  });
  // Until the other thread reaches Close these reads still succeed, hence the polling for the
  // refusal.
  ASSERT_TRUE(::platform::testing::WaitFor([&] {
    auto refused = db_->QueryRow(ctx_, "SELECT 1", {}).Err();
    return refused && refused->Text() == "sql: database is closed";
  })) << "Close refuses new reads at once";
  EXPECT_FALSE(closed.load());
  ASSERT_TRUE(rows->Next()) << "the open cursor reads on";
  EXPECT_EQ(std::get<std::string>(rows->Current()[0]), "b");
  EXPECT_FALSE(closed.load());
  // The last thing Close waits for; the flag is read after join, when the thread has surely set
  // it.
  rows->Close();
  closer.join();
  EXPECT_TRUE(closed.load());
}

TEST_F(DatabaseTest, ReleasingMemoryEmptiesAFreeConnectionsCacheAndPassesHeldOnes) {
  // 1500 notes of 1000 characters plus the fixture's 'x' make a sum of 1500001 and fill the cache
  // past 1 MiB.
  ASSERT_TRUE(db_->Exec(ctx_,
                        "INSERT INTO t SELECT 'r' || i, i, printf('%.1000c', 'x') FROM "
                        "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1500) SELECT i FROM c)",
                        {}));
  const auto total = [&] {
    auto sum = db_->QueryRow(ctx_, "SELECT sum(length(note)) FROM t", {});
    int64_t n = 0;
    EXPECT_TRUE(sum.Scan(n));
    return n;
  };
  // The connection goes back when the lambda returns; kept any longer, it would be passed over by
  // ReleaseMemory.
  const auto writer_cache = [&] {
    auto conn = db_->Acquire(ctx_);
    int used = 0, highwater = 0;
    EXPECT_EQ(sqlite3_db_status(conn->Raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0), SQLITE_OK);
    return used;
  };
  const int64_t expected = total();
  // Proves there is something to release, or the small figure afterwards would mean nothing.
  ASSERT_GT(writer_cache(), 1 << 20);
  db_->ReleaseMemory();
  EXPECT_LT(writer_cache(), 256 << 10) << "its pages go";
  EXPECT_EQ(total(), expected);

  // Held connections are passed over, not waited for.
  auto writer = db_->Acquire(ctx_);
  ASSERT_TRUE(writer);
  auto rows = db_->Query(ctx_, "SELECT id FROM t ORDER BY id", {});
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  // One thread holds both connections and makes this call, so waiting for either would hang here.
  db_->ReleaseMemory();
  ASSERT_TRUE(rows->Next()) << "the open cursor reads on";
  rows->Close();
  writer->Release();
  EXPECT_EQ(total(), expected);
}

TEST_F(DatabaseTest, WaiterGivesUpWhenCancelled) {
  auto held = db_->Acquire(ctx_);
  ASSERT_TRUE(held);
  auto [ctx, cancel] = Context::WithCancel(ctx_);
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto waiting = db_->Exec(ctx, "SELECT 1", {});
  canceller.join();
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().Is(::platform::kCanceled));
}

// Statements prepared on the connection right now, idle in the cache or running.
int PreparedOn(::platform::sqlite::Conn& conn) {
  int n = 0;
  // A null statement asks for the connection's first; a null answer ends the walk.
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.Raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(conn.Raw(), s)) ++n;
  return n;
}

TEST_F(DatabaseTest, PreparedStatementsAreReusedBoundedAndStayCorrect) {
  auto conn = db_->Acquire(ctx_);
  ASSERT_TRUE(conn);
  // Earlier work such as SetUp may have left statements on this connection, so reuse is measured
  // from here.
  const int before = PreparedOn(*conn);
  for (int i = 0; i < 50; ++i) {
    int64_t n = 0;
    ASSERT_TRUE(conn->QueryRow(ctx_, "SELECT n FROM t WHERE id = ?", {"b"}).Scan(n));
    EXPECT_EQ(n, 2);
  }
  EXPECT_EQ(PreparedOn(*conn), before + 1) << "one text, one statement";

  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(conn->Exec(ctx_, "SELECT " + std::to_string(i), {}));
  }
  EXPECT_LE(PreparedOn(*conn), 128) << "distinct texts must not pile up";

  // A failed run leaves the kept statement usable.
  ASSERT_FALSE(conn->Exec(ctx_, "INSERT INTO t (id, n) VALUES (?, ?)", {"a", 9}));
  ASSERT_TRUE(conn->Exec(ctx_, "INSERT INTO t (id, n) VALUES (?, ?)", {"c", 3}));

  // The same text inside its own cursor's loop runs on a second statement.
  auto rows = conn->Query(ctx_, "SELECT id, n FROM t ORDER BY id", {});
  ASSERT_TRUE(rows);
  std::vector<std::string> seen;
  while (rows->Next()) {
    std::string id;
    int64_t n = 0;
    ASSERT_TRUE(rows->Scan(id, n));
    std::string first;
    int64_t first_n = 0;
    // Sharing one statement would reset the outer cursor on each inner run; 'a', 'b' and 'c' seen
    // once each show that the outer loop kept its place.
    ASSERT_TRUE(conn->QueryRow(ctx_, "SELECT id, n FROM t ORDER BY id", {}).Scan(first, first_n));
    EXPECT_EQ(first, "a");
    seen.push_back(id);
  }
  ASSERT_TRUE(rows->Err());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));

  // A kept statement follows a schema change.
  ASSERT_TRUE(conn->Exec(ctx_, "SELECT * FROM t", {}));
  // The SELECT before was prepared with three columns; the same text must yield four after the
  // ALTER.
  ASSERT_TRUE(conn->Exec(ctx_, "ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'z'", {}));
  auto widened = conn->Query(ctx_, "SELECT * FROM t", {});
  ASSERT_TRUE(widened);
  EXPECT_EQ(widened->Columns().size(), 4u);

  // Scripts of several statements still run every one.
  ASSERT_TRUE(conn->Exec(ctx_, "INSERT INTO t (id) VALUES ('d'); INSERT INTO t (id) VALUES ('e');", {}));
  int64_t count = 0;
  ASSERT_TRUE(conn->QueryRow(ctx_, "SELECT count(*) FROM t", {}).Scan(count));
  // 'a', 'b' and the inserted 'c', 'd' and 'e'; the refused duplicate adds nothing.
  EXPECT_EQ(count, 5);
}

TEST_F(DatabaseTest, WaitersGetTheConnectionInArrivalOrderAndACancelledOneLeavesTheLine) {
  auto held = db_->Acquire(ctx_);
  ASSERT_TRUE(held);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  auto [quitter_ctx, quit] = Context::WithCancel(ctx_);
  std::optional<Error> quitter_error;
  for (int i = 0; i < 6; ++i) {
    const size_t queued = db_->Waiting();
    if (i == 2) {
      waiters.emplace_back([&, c = quitter_ctx] {
        auto conn = db_->Acquire(c);
        if (!conn) quitter_error = conn.error();
      });
    } else {
      waiters.emplace_back([&, i] {
        auto conn = db_->Acquire(ctx_);
        ASSERT_TRUE(conn);
        // Recorded with the connection still held: conn is declared before lock, so the lock goes
        // first and the next waiter gets in only afterwards.
        std::lock_guard lock(mu);
        order.push_back(i);
      });
    }
    ASSERT_TRUE(::platform::testing::WaitFor([&] { return db_->Waiting() == queued + 1; }));
  }
  quit();
  // The quitter must be out of line before the release, six waiters down to five; otherwise it
  // could still be handed the connection.
  ASSERT_TRUE(::platform::testing::WaitFor([&] { return db_->Waiting() == 5; }));
  held->Release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 5}));
  ASSERT_TRUE(quitter_error);
  EXPECT_TRUE(quitter_error->Is(::platform::kCanceled));
  EXPECT_TRUE(db_->Acquire(ctx_)) << "the connection is free again";
}

TEST_F(DatabaseTest, CommitsAreCheckpointedBesideThem) {
  const std::string file = dir_.Join("test.db");
  const auto start_size = std::filesystem::file_size(file);
  // About 1600 pages of log in commits of 64 KiB each.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(db_->Exec(ctx_, "INSERT INTO t (id, note) VALUES (?, ?)", {"big-" + std::to_string(i), std::string(65536, 'x')}));
  }
  // 100 notes of 64 KiB are 6.25 MiB, well over the 4 MiB asked for. Until a checkpoint those
  // pages sit in the log, so growth of the main file shows that one has run; it is polled because
  // the checkpoint runs beside the commits.
  EXPECT_TRUE(::platform::testing::WaitFor([&] { return std::filesystem::file_size(file) > start_size + 4 * 1024 * 1024; }))
      << "the log's pages reach the database file without a commit checkpointing";
  int64_t count = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM t", {}).Scan(count));
  EXPECT_EQ(count, 102);
}

TEST_F(DatabaseTest, SnapshotWhoseContextEndsInItsBeginLeavesNoTransactionOpen) {
  // The engine asks whether to stop also as a statement returns, after a
  // BEGIN has begun; a snapshot told to stop then must still end it, or the
  // connection would keep that read transaction (and its old view) for good.
  // Without readers the snapshot runs on the writer, whose handle the test
  // can watch.
  auto raw_db = ::platform::sqlite::Database::OpenRaw(dir_.Join("raw.db"));
  ASSERT_TRUE(raw_db) << raw_db.error().Text();
  auto& db = **raw_db;
  ASSERT_TRUE(db.Exec(ctx_, "CREATE TABLE t (n INTEGER)", {}));
  auto conn = db.Acquire(ctx_);
  ASSERT_TRUE(conn);
  sqlite3* raw = conn->Raw();
  // The raw pointer stays good after this because the database stays open; keeping the connection
  // would leave ReadSnapshot waiting for it.
  conn->Release();
  struct CancelAtBegin {
    ::platform::CancelFunc cancel;
    // Runs as a statement starts: self is the address registered with the trace, stmt the
    // statement about to run. The exact match on BEGIN picks the snapshot's opening, and the empty
    // cancel between rounds makes it do nothing.
    static int OnStatement(unsigned, void* self, void* stmt, void*) {
      auto* at = static_cast<CancelAtBegin*>(self);
      if (at->cancel && std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) == "BEGIN") at->cancel();
      return 0;
    }
  } at;
  sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, &CancelAtBegin::OnStatement, &at);
  for (int round = 0; round < 1500; ++round) {
    auto [ctx, cancel] = Context::WithCancel(ctx_);
    at.cancel = cancel;
    (void)db.ReadSnapshot(ctx, [&](::platform::sqlite::Runner& on) -> ::platform::Status {
      // Whether this read works or fails does not matter; the test looks at what the call leaves
      // on the connection.
      int64_t n = 0;
      return on.QueryRow(ctx, "SELECT count(*) FROM t", {}).Scan(n);
    });
    at.cancel = nullptr;
    // Autocommit is nonzero when no transaction is open.
    ASSERT_NE(sqlite3_get_autocommit(raw), 0) << "round " << round;
  }
  // at is destroyed before raw_db, so the trace is removed while its pointer still holds.
  sqlite3_trace_v2(raw, 0, nullptr, nullptr);
}

}  // namespace
}  // namespace tarvos::platform::sqlite
