/*
 * Checks the ticket store against a real migrated SQLite file, a fresh one for each test. The
 * tests build tickets from one sample record, change only the fields that matter, and read results
 * back through the store itself, with one raw query where NULL and empty text must be told apart.
 * They cover field round trips, duplicate and missing keys, list order, numbering per cash
 * session, the one-way moves from active to used or voided, and rollback of several calls made in
 * one transaction.
 */
#include "tarvos/internal/pos/infra/sqlite/ticket_unit_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
using ::tarvos::pos::domain::ticket::TicketUnit;

using testing::At;

using testing::Ids;

// Status and validity date are left unset, so a created sample becomes active and undated. The
// ticket number, order line, QR payload and snapshot derive from id: "tk-1" gives "line-tk-1" and
// "ZRT1:tk-1". Distinct ids thus never collide by accident.
TicketUnit SampleUnit(const std::string& id, int64_t sequence, const std::string& check_id = "chk-1",
                  const std::string& cash_session_id = "cs-1") {
  TicketUnit t;
  t.id = id;
  t.ticket_number = id;
  t.restaurant_id = "rest-1";
  t.device_id = "dev-1";
  t.cash_session_id = cash_session_id;
  t.shift_id = "shift-1";
  t.check_id = check_id;
  t.order_id = "ord-1";
  t.order_line_id = "line-" + id;
  t.catalog_item_id = "cat-1";
  t.menu_item_id = "menu-1";
  t.name = "Entry";
  t.sale_date_local = "2025-03-01";
  t.timezone = "Europe/Moscow";
  t.validity_mode = "cash_session";
  t.cash_shift_sequence = sequence;
  t.qr_payload = "ZRT1:" + id;
  t.print_status = "pending";
  t.snapshot.text = R"({"ticket":")" + id + R"("})";
  t.created_at = At(5, 0, 0);
  t.updated_at = At(5, 0, 0);
  return t;
}

class TicketUnitStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function. Without this check the
    // next line could dereference a null db_.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<TicketUnitStore>(*db_);
  }

  // Takes the ticket by value, so the default status lands in the copy and the caller's record
  // stays as it was. Tests that look at that write-back call the store directly.
  void Create(TicketUnit t) {
    auto st = store_->CreateTicketUnit(ctx_, t);
    ASSERT_TRUE(st) << st.error().Text();
  }

  // Returns an empty string after a failed read, which matches no stored status, so the comparison
  // in the test fails as well.
  std::string StatusOf(const std::string& id) {
    auto t = store_->GetTicketUnit(ctx_, id);
    EXPECT_TRUE(t) << id;
    return t ? t->status : "";
  }

  // Gives -1 on failure, a value the query can't produce since numbering starts at 1 for these
  // samples.
  int64_t Next(const std::string& cash_session_id) {
    auto next = store_->NextTicketCashShiftSequence(ctx_, cash_session_id);
    EXPECT_TRUE(next) << next.error().Text();
    return next ? *next : -1;
  }

  // Declared in the derived class, so it is destroyed before the db_ it refers to.
  std::unique_ptr<TicketUnitStore> store_;
};

TEST_F(TicketUnitStoreTest, CreateDefaultsStatusAndRoundTripsEveryField) {
  TicketUnit blank = SampleUnit("tk-1", 1);
  blank.status = "";
  auto st = store_->CreateTicketUnit(ctx_, blank);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(blank.status, "active") << "the caller's record shows the stored status";

  // The second ticket takes the opposite choices: a dated validity, a status set by the caller, an
  // empty snapshot and a creation time with a fraction of a second.
  TicketUnit dated = SampleUnit("tk-2", 2);
  dated.validity_mode = "absolute_date";
  dated.validity_date_local = "2025-12-31";
  dated.status = "used";
  dated.snapshot.text = "";
  // 250000000 ns is a quarter second; it proves that stored times aren't cut to whole seconds.
  dated.created_at = At(5, 1, 0, 250000000);
  dated.updated_at = At(5, 2, 0);
  Create(dated);

  auto got = store_->GetTicketUnit(ctx_, "tk-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->status, "active");
  EXPECT_EQ(got->validity_date_local, "");
  EXPECT_EQ(got->ticket_number, "tk-1");
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->device_id, "dev-1");
  EXPECT_EQ(got->cash_session_id, "cs-1");
  EXPECT_EQ(got->shift_id, "shift-1");
  EXPECT_EQ(got->check_id, "chk-1");
  EXPECT_EQ(got->order_id, "ord-1");
  EXPECT_EQ(got->order_line_id, "line-tk-1");
  EXPECT_EQ(got->catalog_item_id, "cat-1");
  EXPECT_EQ(got->menu_item_id, "menu-1");
  EXPECT_EQ(got->name, "Entry");
  EXPECT_EQ(got->sale_date_local, "2025-03-01");
  EXPECT_EQ(got->timezone, "Europe/Moscow");
  EXPECT_EQ(got->validity_mode, "cash_session");
  EXPECT_EQ(got->cash_shift_sequence, 1);
  EXPECT_EQ(got->qr_payload, "ZRT1:tk-1");
  EXPECT_EQ(got->print_status, "pending");
  EXPECT_EQ(got->snapshot.text, R"({"ticket":"tk-1"})");
  EXPECT_EQ(got->created_at, At(5, 0, 0));

  auto full = store_->GetTicketUnit(ctx_, "tk-2");
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->validity_date_local, "2025-12-31");
  EXPECT_EQ(full->status, "used") << "a given status is kept";
  EXPECT_EQ(full->snapshot.text, "") << "an empty snapshot stays empty";
  EXPECT_EQ(full->created_at, At(5, 1, 0, 250000000));
  EXPECT_EQ(full->updated_at, At(5, 2, 0));

  // The record shows an empty string for NULL and for empty text alike, so only raw SQL can tell
  // which was stored. Of the two tickets only tk-1 has no date, hence the count of 1. The start
  // value of -1 can't be mistaken for a count.
  int64_t nulls = -1;
  ASSERT_TRUE(
      db_->QueryRow(ctx_, "SELECT count(*) FROM ticket_units WHERE validity_date_local IS NULL", {}).Scan(nulls));
  EXPECT_EQ(nulls, 1) << "a blank validity date is stored as NULL";
}

TEST_F(TicketUnitStoreTest, RepeatedIdOrNumberIsADuplicate) {
  Create(SampleUnit("tk-1", 1));
  // Each record clashes in just one column: the first repeats the id under a new number, the
  // second repeats the number under a new id. So each uniqueness rule is shown to work by itself.
  TicketUnit same_id = SampleUnit("tk-1", 2);
  same_id.ticket_number = "other";
  TicketUnit same_number = SampleUnit("tk-2", 2);
  same_number.ticket_number = "tk-1";
  for (auto* t : {&same_id, &same_number}) {
    auto st = store_->CreateTicketUnit(ctx_, *t);
    ASSERT_FALSE(st) << t->id;
    EXPECT_TRUE(st.error().Is(domain::ErrDuplicateResource)) << st.error().Text();
  }
}

TEST_F(TicketUnitStoreTest, ReadsByIdOrderLineAndExactNumber) {
  TicketUnit t = SampleUnit("tk-1", 1);
  // The number is made different from the id, so a lookup that searched the wrong column would
  // miss.
  t.ticket_number = "NUM-1";
  Create(t);

  using Read = std::function<::platform::Result<TicketUnit>(const std::string&)>;
  struct Case {
    std::string name;
    Read read;
    std::string hit;
    std::string miss;
  } cases[] = {
      {"by id", [&](const std::string& k) { return store_->GetTicketUnit(ctx_, k); }, "tk-1", "tk-404"},
      {"by order line", [&](const std::string& k) { return store_->GetTicketUnitByOrderLine(ctx_, k); },
       "line-tk-1", "line-404"},
      {"by number", [&](const std::string& k) { return store_->GetTicketUnitByTicketNumber(ctx_, k); }, "NUM-1",
       "num-1"},
      {"by number, untrimmed", [&](const std::string& k) { return store_->GetTicketUnitByTicketNumber(ctx_, k); },
       "NUM-1", " NUM-1"},
  };
  // The misses "num-1" and " NUM-1" differ from the stored number only by case or a leading space:
  // the store compares exactly and leaves any cleaning of input to its caller.
  for (const auto& c : cases) {
    auto hit = c.read(c.hit);
    ASSERT_TRUE(hit) << c.name << ": " << hit.error().Text();
    EXPECT_EQ(hit->id, "tk-1") << c.name;
    auto miss = c.read(c.miss);
    ASSERT_FALSE(miss) << c.name;
    EXPECT_EQ(miss.error().Text(), "not found") << c.name;
    EXPECT_TRUE(miss.error().Is(domain::ErrNotFound)) << c.name;
  }
}

TEST_F(TicketUnitStoreTest, ListByCheckInSequenceThenIdOrder) {
  // Inserted in reverse of the expected order, so insertion order can't pass for sorting. The two
  // tickets with sequence 1 need the id to break the tie, and the one of chk-2 must not appear.
  Create(SampleUnit("tk-c", 3));
  Create(SampleUnit("tk-b", 2));
  Create(SampleUnit("tk-a2", 1));
  Create(SampleUnit("tk-a1", 1));
  Create(SampleUnit("tk-other", 1, "chk-2"));

  auto list = store_->ListTicketUnitsByCheck(ctx_, "chk-1");
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"tk-a1", "tk-a2", "tk-b", "tk-c"}));

  // A check without tickets gives an empty list and success, unlike the single reads, which report
  // not found.
  auto none = store_->ListTicketUnitsByCheck(ctx_, "chk-404");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TicketUnitStoreTest, SequencePerCashSessionCountsVoidedTickets) {
  EXPECT_EQ(Next("cs-1"), 1) << "a new cash session starts at 1";
  Create(SampleUnit("tk-1", 1));
  Create(SampleUnit("tk-2", 2));
  Create(SampleUnit("tk-3", 3, "chk-void"));
  ASSERT_TRUE(store_->VoidTicketUnitsByCheck(ctx_, "chk-void", At(6, 0, 0)));
  ASSERT_EQ(StatusOf("tk-3"), "voided");
  // Number 7 without 1 to 6 before it: the next one is 8, so numbering follows the highest value
  // and not the row count.
  Create(SampleUnit("tk-x", 7, "chk-x", "cs-2"));

  EXPECT_EQ(Next("cs-1"), 4) << "voided numbers stay taken";
  EXPECT_EQ(Next("cs-2"), 8) << "each cash session numbers its own tickets";
  EXPECT_EQ(Next("cs-3"), 1);
}

TEST_F(TicketUnitStoreTest, MarkUsedOnceOnlyOnAnActiveTicket) {
  Create(SampleUnit("tk-1", 1));
  Create(SampleUnit("tk-void", 2, "chk-void"));
  ASSERT_TRUE(store_->VoidTicketUnitsByCheck(ctx_, "chk-void", At(6, 0, 0)));

  // The half second in the time must survive, and it differs from the later attempts at 8:00, so a
  // refused mark that still wrote would be noticed.
  auto used = store_->MarkTicketUnitUsed(ctx_, "tk-1", At(7, 0, 0, 500000000));
  ASSERT_TRUE(used) << used.error().Text();
  auto got = store_->GetTicketUnit(ctx_, "tk-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "used");
  EXPECT_EQ(got->updated_at, At(7, 0, 0, 500000000));

  // Already used, voided and unknown tickets must give the same error with the same text, so a
  // caller can't tell the three cases apart from it.
  for (const char* id : {"tk-1", "tk-void", "tk-404"}) {
    auto st = store_->MarkTicketUnitUsed(ctx_, id, At(8, 0, 0));
    ASSERT_FALSE(st) << id;
    EXPECT_TRUE(st.error().Is(domain::ErrInvariantViolation)) << id;
    EXPECT_EQ(st.error().Text(), "domain invariant violation") << id << ": the bare sentinel";
  }
  EXPECT_EQ(StatusOf("tk-void"), "voided");
  got = store_->GetTicketUnit(ctx_, "tk-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->updated_at, At(7, 0, 0, 500000000)) << "a refused mark changes nothing";
}

TEST_F(TicketUnitStoreTest, VoidTurnsActiveTicketsOfTheCheckAndLeavesUsedOnes) {
  Create(SampleUnit("tk-1", 1));
  Create(SampleUnit("tk-2", 2));
  Create(SampleUnit("tk-3", 3));
  Create(SampleUnit("tk-other", 1, "chk-2"));
  // Marking tk-2 before the void gives the check a mix of states: two active tickets to change and
  // a used one to pass over.
  ASSERT_TRUE(store_->MarkTicketUnitUsed(ctx_, "tk-2", At(6, 0, 0)));

  ASSERT_TRUE(store_->VoidTicketUnitsByCheck(ctx_, "chk-1", At(7, 0, 0)));
  EXPECT_EQ(StatusOf("tk-1"), "voided");
  EXPECT_EQ(StatusOf("tk-2"), "used");
  EXPECT_EQ(StatusOf("tk-3"), "voided");
  EXPECT_EQ(StatusOf("tk-other"), "active");
  auto got = store_->GetTicketUnit(ctx_, "tk-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->updated_at, At(7, 0, 0));

  // By now chk-1 holds two voided tickets and a used one, so the update matches no row. Unlike
  // marking, voiding counts that as success, and repeating it does no harm.
  EXPECT_TRUE(store_->VoidTicketUnitsByCheck(ctx_, "chk-1", At(8, 0, 0))) << "nothing left to void is fine";
  EXPECT_TRUE(store_->VoidTicketUnitsByCheck(ctx_, "chk-404", At(8, 0, 0)));
}

TEST_F(TicketUnitStoreTest, NumberAndInsertShareTheTransaction) {
  Create(SampleUnit("tk-1", 1));
  // Reads the number and inserts the ticket with the same in_tx. Passing ctx_ inside would leave
  // the transaction out of the call, and the two steps would no longer belong together.
  auto issue = [&](const std::string& id) {
    return tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
      auto next = store_->NextTicketCashShiftSequence(in_tx, "cs-1");
      if (!next) return ::platform::Fail(next.error());
      TicketUnit t = SampleUnit(id, *next);
      return store_->CreateTicketUnit(in_tx, t);
    });
  };
  ASSERT_TRUE(issue("tk-2"));

  // Takes number 3, inserts tk-gone and marks tk-1 used, then returns an error. All the store
  // calls succeed, so the final Fail alone causes the rollback, and WithinTx hands that error back
  // unchanged.
  auto aborted = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    auto next = store_->NextTicketCashShiftSequence(in_tx, "cs-1");
    if (!next) return ::platform::Fail(next.error());
    TicketUnit t = SampleUnit("tk-gone", *next);
    if (auto st = store_->CreateTicketUnit(in_tx, t); !st) return st;
    if (auto st = store_->MarkTicketUnitUsed(in_tx, "tk-1", At(9, 0, 0)); !st) return st;
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().Text(), "abort");
  EXPECT_FALSE(store_->GetTicketUnit(ctx_, "tk-gone"));
  EXPECT_EQ(StatusOf("tk-1"), "active") << "the mark is rolled back too";

  // Numbers 1 and 2 are committed and the aborted 3 left no row, so the highest is 2 and tk-3 gets
  // 3. The sequence lives only in the rows, with no counter kept elsewhere.
  ASSERT_TRUE(issue("tk-3"));
  auto third = store_->GetTicketUnit(ctx_, "tk-3");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->cash_shift_sequence, 3) << "the rolled-back number is handed out again";
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
