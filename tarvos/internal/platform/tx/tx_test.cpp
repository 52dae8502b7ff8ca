#include "tarvos/internal/platform/tx/tx.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/open.h"

namespace tarvos::platform::tx {
namespace {

using namespace std::chrono_literals;
using ::platform::Error;
using ::platform::Fail;

constexpr ::platform::Sentinel kDomain{"domain invariant violation"};

// Every case runs on the caller's thread and on a writer thread.
class TxTest : public ::testing::TestWithParam<Threading> {
 protected:
  void SetUp() override {
    auto opened = sqlite::Open(dir_.Join("tx.db"));
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->Exec(ctx_, "CREATE TABLE t (v TEXT)", {}));
    tx_ = std::make_unique<TxManager>(*db_, GetParam());
  }
  Status Insert(const Context& ctx, const std::string& v) {
    auto done = RunnerFor(ctx, *db_).Exec(ctx, "INSERT INTO t VALUES (?)", {v});
    if (!done) return Fail(done.error());
    return {};
  }
  int64_t Count() {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM t", {}).Scan(n));
    return n;
  }
  ::platform::testing::TempDir dir_;
  Context ctx_ = Context::Background();
  std::unique_ptr<::platform::sqlite::Database> db_;
  std::unique_ptr<TxManager> tx_;
};

TEST_P(TxTest, NestedCallJoinsTheOuterTransaction) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& outer) -> Status {
    EXPECT_NE(TxFromContext(outer), nullptr);
    if (auto st = Insert(outer, "outer"); !st) return st;
    auto inner = tx_->WithinTx(outer, [&](const Context& nested) -> Status {
      EXPECT_EQ(TxFromContext(nested), TxFromContext(outer));
      if (auto st = Insert(nested, "inner"); !st) return st;
      return Fail(Error::Of(kDomain, "inner refused"));
    });
    EXPECT_FALSE(inner);
    return inner;  // the outer function decides: give up the whole unit
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kDomain));
  EXPECT_EQ(result.error().Text(), "domain invariant violation: inner refused");
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(TxFromContext(ctx_), nullptr);
}

TEST_P(TxTest, CommitKeepsNestedWrites) {
  ASSERT_TRUE(tx_->WithinTx(ctx_, [&](const Context& outer) -> Status {
    if (auto st = Insert(outer, "a"); !st) return st;
    return tx_->WithinTx(outer, [&](const Context& nested) { return Insert(nested, "b"); });
  }));
  EXPECT_EQ(Count(), 2);
}

TEST_P(TxTest, ConcurrentUnitsRunOneAfterTheOther) {
  // Requests carry cancellable contexts, which wait for the connection on
  // another path than the background context does: both must serialise.
  auto [request_ctx, cancel] = Context::WithCancel(ctx_);
  struct Case {
    const char* name;
    Context ctx;
  } cases[] = {{"background", ctx_}, {"cancellable", request_ctx}};
  int64_t expected = 0;
  for (const auto& c : cases) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto unit = [&] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(tx_->WithinTx(c.ctx, [&](const Context& ctx) -> Status {
          if (inside.fetch_add(1) != 0) overlapped = true;
          auto st = Insert(ctx, "x");
          std::this_thread::yield();
          inside.fetch_sub(1);
          return st;
        })) << c.name;
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(unit);
    for (auto& th : threads) th.join();
    expected += 200;
    EXPECT_FALSE(overlapped) << c.name;
    EXPECT_EQ(Count(), expected) << c.name;
  }
  cancel();
}

TEST_P(TxTest, CancelledCallerKeepsNothingAndTheNextUnitBegins) {
  auto [ctx, cancel] = Context::WithCancel(ctx_);
  auto result = tx_->WithinTx(ctx, [&](const Context& inner) -> Status {
    auto st = Insert(inner, "lost");
    cancel();
    return st;
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(::platform::kCanceled));
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(tx_->WithinTx(ctx_, [&](const Context& inner) { return Insert(inner, "next"); }));
  EXPECT_EQ(Count(), 1);
}

// Cancels the round's context as the connection starts the named statement.
struct CancelAt {
  std::string sql;
  ::platform::CancelFunc cancel;
  static int OnStatement(unsigned, void* self, void* stmt, void*) {
    auto* at = static_cast<CancelAt*>(self);
    if (at->cancel && at->sql == sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) at->cancel();
    return 0;
  }
};

TEST_P(TxTest, ContextEndingInBeginOrCommitGetsTheTrueOutcome) {
  // The engine asks whether to stop once in so many steps, also after a
  // statement's work is done: a "BEGIN IMMEDIATE" or "COMMIT" told to stop
  // then has already begun or committed. Over enough rounds of each, every
  // answer must match what the database holds, and no unit may leave the
  // connection inside a transaction.
  auto conn = db_->Acquire(ctx_);
  ASSERT_TRUE(conn);
  sqlite3* raw = conn->Raw();
  conn->Release();
  for (const char* at_sql : {"BEGIN IMMEDIATE", "COMMIT"}) {
    CancelAt at{at_sql, nullptr};
    sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, &CancelAt::OnStatement, &at);
    int answered_ok = 0;
    for (int round = 0; round < 1500; ++round) {
      auto [ctx, cancel] = Context::WithCancel(ctx_);
      at.cancel = cancel;
      const std::string value = std::string(at_sql) + std::to_string(round);
      auto result = tx_->WithinTx(ctx, [&](const Context& inner) { return Insert(inner, value); });
      at.cancel = nullptr;
      ASSERT_NE(sqlite3_get_autocommit(raw), 0) << at_sql << " round " << round;
      int64_t kept = -1;
      ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT count(*) FROM t WHERE v = ?", {value}).Scan(kept));
      ASSERT_EQ(kept, result ? 1 : 0) << at_sql << " round " << round;
      answered_ok += result ? 1 : 0;
    }
    sqlite3_trace_v2(raw, 0, nullptr, nullptr);
    // Ended before its writes ran, a unit keeps nothing; ended at its commit, it keeps them.
    EXPECT_EQ(answered_ok, std::string(at_sql) == "COMMIT" ? 1500 : 0) << at_sql;
  }
}

TEST_P(TxTest, CallerWhoseContextEndsInLineLeavesItUnrun) {
  // The first unit holds the connection until released; the second waits
  // behind it and ends while waiting, by cancellation or by its deadline.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first([&] {
    EXPECT_TRUE(tx_->WithinTx(ctx_, [&](const Context& inner) -> Status {
      entered.set_value();
      released.wait();
      return Insert(inner, "first");
    }));
  });
  entered.get_future().wait();

  for (const bool by_deadline : {false, true}) {
    auto [waiting, end] = by_deadline ? Context::WithTimeout(ctx_, 50ms) : Context::WithCancel(ctx_);
    // The deadline comes before this cancellation would.
    std::thread canceler([&, end = end] {
      std::this_thread::sleep_for(by_deadline ? 150ms : 50ms);
      end();
    });
    bool ran = false;
    auto result = tx_->WithinTx(waiting, [&](const Context& inner) {
      ran = true;
      return Insert(inner, "late");
    });
    canceler.join();
    const ::platform::Sentinel& kind = by_deadline ? ::platform::kDeadlineExceeded : ::platform::kCanceled;
    ASSERT_FALSE(result) << by_deadline;
    EXPECT_TRUE(result.error().Is(kind)) << result.error().Text();
    EXPECT_FALSE(ran) << by_deadline;
  }

  release.set_value();
  first.join();
  // The line goes on: the next unit runs and only the first's write is kept.
  EXPECT_TRUE(tx_->WithinTx(ctx_, [&](const Context& inner) { return Insert(inner, "next"); }));
  EXPECT_EQ(Count(), 2);
}

TEST_P(TxTest, ManyCallersEachGetTheirOwnUnitsResult) {
  // Each caller's unit fails or commits by its own number; no caller gets
  // another's answer.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const bool fails = (t + i) % 3 == 0;
        auto result = tx_->WithinTx(ctx_, [&](const Context& inner) -> Status {
          if (auto st = Insert(inner, std::to_string(t)); !st) return st;
          if (fails) return Fail(Error::Of(kDomain, std::to_string(t) + "/" + std::to_string(i)));
          return {};
        });
        if (fails != !result.has_value()) ++wrong;
        if (!result && result.error().Text() != "domain invariant violation: " + std::to_string(t) + "/" + std::to_string(i)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  int64_t kept = 0;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 25; ++i) kept += (t + i) % 3 == 0 ? 0 : 1;
  }
  EXPECT_EQ(Count(), kept);
}

TEST_P(TxTest, UnitThatThrowsIsRolledBackAndTheManagerGoesOn) {
  // On the caller's path and, for the units queued behind a running one,
  // on the writer thread: each throwing unit answers an internal error
  // (no sentinel), keeps nothing, and the units after it still run.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder([&] {
    EXPECT_TRUE(tx_->WithinTx(ctx_, [&](const Context& inner) -> Status {
      entered.set_value();
      released.wait();
      return Insert(inner, "held");
    }));
  });
  entered.get_future().wait();
  std::vector<std::future<Status>> queued;
  std::atomic<int> calling{0};
  for (int i = 0; i < 4; ++i) {
    queued.push_back(std::async(std::launch::async, [&, i]() -> Status {
      calling.fetch_add(1);
      return tx_->WithinTx(ctx_, [&, i](const Context& inner) -> Status {
        if (auto st = Insert(inner, "lost"); !st) return st;
        if (i % 2 == 0) throw std::runtime_error("queued unit broke");
        throw 7;
      });
    }));
  }
  // The four call while the holder runs, so they queue behind it.
  for (int spins = 0; calling.load() < 4 && spins < 100000; ++spins) std::this_thread::yield();
  release.set_value();
  holder.join();
  for (auto& f : queued) {
    Status st = f.get();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Text().starts_with("transaction unit failed: exception: ")) << st.error().Text();
    EXPECT_FALSE(st.error().Is(kDomain));
  }
  auto direct = tx_->WithinTx(ctx_, [&](const Context& inner) -> Status {
    if (auto st = Insert(inner, "lost"); !st) return st;
    throw std::runtime_error("direct unit broke");
  });
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Text(), "transaction unit failed: exception: direct unit broke");
  EXPECT_TRUE(tx_->WithinTx(ctx_, [&](const Context& inner) { return Insert(inner, "next"); }));
  EXPECT_EQ(Count(), 2);  // "held" and "next"
}

INSTANTIATE_TEST_SUITE_P(Threadings, TxTest, ::testing::Values(Threading::kCaller, Threading::kWriterThread),
                         [](const ::testing::TestParamInfo<Threading>& info) {
                           return info.param == Threading::kCaller ? "OnCaller" : "OnWriterThread";
                         });

}  // namespace
}  // namespace tarvos::platform::tx
