#include "tarvos/internal/platform/sqlite/database.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/temp_dir.h"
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
  std::unique_ptr<Database> db_;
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
  ASSERT_TRUE(rows->Err());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].second.has_value());
  EXPECT_EQ(got[1].second, "x");

  std::string note;
  auto null_into_plain = db_->QueryRow(ctx_, "SELECT note FROM t WHERE id = ?", {"a"}).Scan(note);
  EXPECT_FALSE(null_into_plain);
}

TEST_F(DatabaseTest, SingleRowWithoutRowReportsNoRows) {
  std::string id;
  auto st = db_->QueryRow(ctx_, "SELECT id FROM t WHERE id = ?", {"zz"}).Scan(id);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kNoRows));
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
  auto rows = db_->Query(ctx_, "SELECT id FROM t", {});
  ASSERT_TRUE(rows);
  auto [short_ctx, cancel] = Context::WithTimeout(ctx_, 30ms);
  auto waiting = db_->Acquire(short_ctx);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().Is(::platform::kDeadlineExceeded));
  rows->Close();
  EXPECT_TRUE(db_->Acquire(ctx_));
  cancel();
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

}  // namespace
}  // namespace tarvos::platform::sqlite
