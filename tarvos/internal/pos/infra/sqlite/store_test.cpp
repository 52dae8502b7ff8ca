/*
 * Checks the stored time text in both directions, the mapping of engine errors, and the choice of
 * runner. The time and error tests are tables of inputs and expected results and need no database.
 * The last test opens a real one and writes through a small StoreBase subclass, first inside a
 * transaction and then outside it, so that a wrong runner or a missing rollback shows up.
 */
#include "tarvos/internal/pos/infra/sqlite/store.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;

// Builds the expected points from calendar parts instead of parsing text, so the parser under test
// is not also the source of its own expectations.
TimePoint At(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  auto day = chrono::sys_days{chrono::year{y} / chrono::month{mo} / chrono::day{d}};
  // The sum up to here counts whole seconds; the cast widens it so that ns can be added without
  // loss.
  return chrono::time_point_cast<chrono::nanoseconds>(day + chrono::hours{h} + chrono::minutes{mi} +
                                                      chrono::seconds{s}) +
         chrono::nanoseconds{ns};
}

TEST(DBTimeTest, StoredText) {
  struct Case {
    TimePoint t;
    std::string want;
  } cases[] = {
      {At(2025, 3, 1, 5, 0, 0), "2025-03-01T05:00:00.000000000Z"},
      {At(2025, 3, 1, 5, 0, 0, 500000000), "2025-03-01T05:00:00.500000000Z"},
      {At(2025, 3, 1, 5, 0, 0, 250000000), "2025-03-01T05:00:00.250000000Z"},
      {At(2025, 3, 1, 5, 0, 0, 123456789), "2025-03-01T05:00:00.123456789Z"},
      {kZeroTime, "0001-01-01T00:00:00.000000000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DBTime(c.t), c.want);
    // Reading the text back must give the identical point, down to the last of the nine digits.
    EXPECT_EQ(ParseDBTime(c.want), c.t) << c.want;
    EXPECT_EQ(OptionalTime(c.t), c.want);
  }
}

// Each row follows one text through both steps: what is given is stored, and what is stored is
// answered. For example, 08:00:00.5 at +03:00 is stored as 05:00:00.500000000Z and answered as
// 05:00:00.5Z. Texts that are no time, the empty one included, pass through both steps unchanged.
TEST(DBTimeTest, TextsInTheOlderFormAreReadAndStoredAgainInTheFixedOne) {
  struct Case {
    std::string given, stored, answered;
  } cases[] = {
      {"2025-03-01T05:00:00Z", "2025-03-01T05:00:00.000000000Z", "2025-03-01T05:00:00Z"},
      {"2025-03-01T05:00:00.12Z", "2025-03-01T05:00:00.120000000Z", "2025-03-01T05:00:00.12Z"},
      {"2025-03-01T08:00:00.5+03:00", "2025-03-01T05:00:00.500000000Z", "2025-03-01T05:00:00.5Z"},
      {"2025-03-01T05:00:00.000000000Z", "2025-03-01T05:00:00.000000000Z", "2025-03-01T05:00:00Z"},
      {"soon", "soon", "soon"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DBTimeText(c.given), c.stored) << c.given;
    // Takes the stored text, not the given one, because answers are made from what the column
    // holds.
    EXPECT_EQ(AnswerTimeText(c.stored), c.answered) << c.given;
  }
  EXPECT_EQ(OptionalTimeText(std::nullopt), std::nullopt);
  EXPECT_EQ(OptionalTimeText(std::string("2025-03-01T05:00:00Z")), "2025-03-01T05:00:00.000000000Z");
}

TEST(DBTimeTest, ReadingBack) {
  EXPECT_EQ(ParseDBTime("2025-03-01T08:00:00+03:00"), At(2025, 3, 1, 5, 0, 0));
  // A negative offset is added back: 04:30:00.1 at -00:30 is 05:00:00.1 UTC, and .1 is 100000000
  // ns.
  EXPECT_EQ(ParseDBTime("2025-03-01T04:30:00.1-00:30"), At(2025, 3, 1, 5, 0, 0, 100000000));
  // Near misses that must not be half read: a day February lacks, a space for the "T", no offset,
  // a point without digits, and ten fraction digits where nine are the limit.
  for (std::string bad : {"", "yesterday", "2025-02-30T00:00:00Z", "2025-03-01 05:00:00", "2025-03-01T05:00:00",
                          "2025-03-01T05:00:00.Z", "2025-03-01T05:00:00.1234567891Z"}) {
    EXPECT_EQ(ParseDBTime(bad), kZeroTime) << bad;
  }
  EXPECT_FALSE(TimePtr(std::nullopt).has_value());
  EXPECT_EQ(TimePtr(std::string("2025-03-01T05:00:00Z")), At(2025, 3, 1, 5, 0, 0));
}

// The inputs mix upper and lower case, and one names two constraints to pin down which wins. The
// expected text shows that the engine's message is kept behind the domain prefix.
TEST(NormalizeErrTest, Mapping) {
  struct Case {
    Error in;
    const ::platform::Sentinel* kind;
    std::string want;
  } cases[] = {
      {Error(::platform::sqlite::kNoRows), &domain::ErrNotFound, "not found"},
      {Error("UNIQUE constraint failed: t.id"), &domain::ErrDuplicateResource,
       "duplicate resource: UNIQUE constraint failed: t.id"},
      {Error("unique constraint and FOREIGN KEY constraint failed"), &domain::ErrDuplicateResource,
       "duplicate resource: unique constraint and FOREIGN KEY constraint failed"},
      {Error("FOREIGN KEY constraint failed"), &domain::ErrInvalidOperation,
       "invalid domain operation: FOREIGN KEY constraint failed"},
      {Error("CHECK constraint failed: amount >= 0"), &domain::ErrInvalidOperation,
       "invalid domain operation: CHECK constraint failed: amount >= 0"},
      {Error("duplicate application_index"), &domain::ErrInvalidOperation,
       "invalid domain operation: duplicate application_index"},
      {Error("database is locked"), nullptr, "database is locked"},
  };
  for (const auto& c : cases) {
    Error got = NormalizeErr(c.in);
    EXPECT_EQ(got.Text(), c.want);
    // A null kind marks an error that must come through unmapped; only its text is compared.
    if (c.kind) {
      EXPECT_TRUE(got.Is(*c.kind)) << c.want;
    }
  }
}

// execer is protected in StoreBase, so the test reaches it through a subclass, as the area stores
// do.
class ProbeRepository : public StoreBase {
 public:
  using StoreBase::StoreBase;
  Status Insert(const Context& ctx, const std::string& v) {
    auto done = execer(ctx).Exec(ctx, "INSERT INTO t VALUES (?)", {v});
    if (!done) return ::platform::Fail(NormalizeErr(done.error()));
    return {};
  }
};

TEST(RepositoryTest, StatementsRunInTheContextsTransaction) {
  ::platform::testing::TempDir dir;
  auto db = ::tarvos::platform::sqlite::Open(dir.Join("store.db"));
  ASSERT_TRUE(db);
  Context ctx = Context::Background();
  ASSERT_TRUE((*db)->Exec(ctx, "CREATE TABLE t (v TEXT PRIMARY KEY)", {}));
  ProbeRepository repo(**db);
  ::tarvos::platform::tx::TxManager tx(**db);
  // Through the handle this would wait forever for the transaction's connection.
  auto result = tx.WithinTx(ctx, [&](const Context& in_tx) -> Status {
    // The second insert repeats the primary key, and returning its failure makes WithinTx undo the
    // first insert too.
    if (auto st = repo.Insert(in_tx, "a"); !st) return st;
    return repo.Insert(in_tx, "a");
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(domain::ErrDuplicateResource));
  // Uses the outer context again, which also shows that the transaction has given its connection
  // back.
  ASSERT_TRUE(repo.Insert(ctx, "b"));
  int64_t n = 0;
  ASSERT_TRUE((*db)->QueryRow(ctx, "SELECT count(*) FROM t", {}).Scan(n));
  // Only "b" is left; a count of 2 would mean that "a" had outlived the failed transaction.
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
