#include "platform/sqlite/statement_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace platform::sqlite {
namespace {

class StatementCacheTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override {
    cache_.Clear();
    // Every statement was finalized by the cache or by the test: nothing
    // is left open on the connection.
    EXPECT_EQ(sqlite3_next_stmt(db_, nullptr), nullptr);
    sqlite3_close(db_);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    return stmt;
  }
  // The cached statement for sql, or a new one.
  sqlite3_stmt* Get(const std::string& sql) {
    sqlite3_stmt* stmt = cache_.Take(sql);
    return stmt ? stmt : Prepare(sql);
  }

  sqlite3* db_ = nullptr;
  StatementCache cache_{2};
};

TEST_F(StatementCacheTest, AKeptStatementComesBackResetAndUnbound) {
  sqlite3_stmt* first = Get("SELECT ?1");
  sqlite3_bind_int(first, 1, 7);
  ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);
  cache_.Put("SELECT ?1", first);
  EXPECT_EQ(cache_.Size(), 1u);

  sqlite3_stmt* again = cache_.Take("SELECT ?1");
  EXPECT_EQ(again, first);
  EXPECT_EQ(cache_.Size(), 0u) << "a taken statement is not idle";
  ASSERT_EQ(sqlite3_step(again), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(again, 0), SQLITE_NULL) << "the binding of the last use is gone";
  cache_.Put("SELECT ?1", again);
}

TEST_F(StatementCacheTest, OneTextInUseTwiceGetsASecondStatementThatIsNotKept) {
  sqlite3_stmt* cursor = Get("SELECT 1");
  cache_.Put("SELECT 1", cursor);
  cursor = cache_.Take("SELECT 1");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cache_.Take("SELECT 1"), nullptr) << "the kept one is in use";
  sqlite3_stmt* inner = Prepare("SELECT 1");
  cache_.Put("SELECT 1", inner);  // finalized: one is kept per text
  cache_.Put("SELECT 1", cursor);
  EXPECT_EQ(cache_.Take("SELECT 1"), cursor);
  cache_.Put("SELECT 1", cursor);
  EXPECT_EQ(cache_.Texts(), std::vector<std::string>{"SELECT 1"});
}

TEST_F(StatementCacheTest, BeyondTheCapacityTheLeastRecentlyUsedIdleOneGoes) {
  for (const char* sql : {"SELECT 1", "SELECT 2"}) cache_.Put(sql, Prepare(sql));
  // Used again: "SELECT 2" is now the least recently used.
  cache_.Put("SELECT 1", cache_.Take("SELECT 1"));
  cache_.Put("SELECT 3", Prepare("SELECT 3"));
  EXPECT_EQ(cache_.Texts(), (std::vector<std::string>{"SELECT 3", "SELECT 1"}));

  // A taken statement is never evicted; the idle ones go first.
  sqlite3_stmt* busy = cache_.Take("SELECT 1");
  cache_.Put("SELECT 4", Prepare("SELECT 4"));
  cache_.Put("SELECT 5", Prepare("SELECT 5"));
  cache_.Put("SELECT 1", busy);
  EXPECT_EQ(cache_.Texts(), (std::vector<std::string>{"SELECT 5", "SELECT 1"}));
}

TEST_F(StatementCacheTest, AFlushForgetsEveryStatementAndAClearKeepsNoneAfter) {
  cache_.Put("SELECT 1", Prepare("SELECT 1"));
  sqlite3_stmt* running = Get("SELECT 2");
  cache_.Put("SELECT 2", running);
  running = cache_.Take("SELECT 2");
  cache_.Flush();
  EXPECT_EQ(cache_.Size(), 0u);
  EXPECT_EQ(cache_.Flushes(), 1u);
  cache_.Put("SELECT 2", running);  // kept again: it was running during the flush
  EXPECT_EQ(cache_.Texts(), std::vector<std::string>{"SELECT 2"});

  running = cache_.Take("SELECT 2");
  cache_.Clear();
  cache_.Put("SELECT 2", running);
  cache_.Put("SELECT 3", Prepare("SELECT 3"));
  EXPECT_EQ(cache_.Size(), 0u);
}

}  // namespace
}  // namespace platform::sqlite
