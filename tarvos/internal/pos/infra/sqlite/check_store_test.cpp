/*
 * Runs CheckStore against the database supplied by the store fixture and checks both what it
 * returns and what it leaves stored. Two builders supply complete records, and each test changes
 * only the fields it is about. Print jobs and tickets are planted with raw SQL, because the store
 * reads those tables only inside its confirmation statement. The cases cover round trips,
 * defaults, duplicates, numbering with rollback, print readiness and list order.
 */
#include "tarvos/internal/pos/infra/sqlite/check_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
using ::platform::Status;
using ::tarvos::pos::domain::check::Check;
using ::tarvos::pos::domain::check::Payment;
using ::tarvos::pos::domain::check::PaymentAttempt;

using testing::At;

using testing::ExpectNotFound;

// The amounts agree with each other: 1100 - 100 + 50 = 1050, with the tax of 90 not added on top.
// Since total equals paid_total, CreateCheck derives a remaining amount of 0 and the record comes
// back unchanged. Snapshot and print_confirmed_at stay unset.
Check MakeCheck(const std::string& id, const std::string& order_id, const std::string& session = "cs-1",
                int64_t sequence = 1) {
  Check c;
  c.id = id;
  c.order_id = order_id;
  c.status = "paid";
  c.currency_code = "EUR";
  c.subtotal = 1100;
  c.discount_total = 100;
  c.surcharge_total = 50;
  c.tax_total = 90;
  c.total = 1050;
  c.paid_total = 1050;
  c.remaining_total = 0;
  c.business_date_local = "2025-03-01";
  // The half second shows that fractions survive storage; updated_at differs from created_at so
  // that swapped columns would be noticed.
  c.closed_at = At(12, 0, 0, 500'000'000);
  c.cash_session_id = session;
  c.cash_shift_sequence = sequence;
  c.created_at = At(12, 0, 0, 500'000'000);
  c.updated_at = At(12, 0, 1);
  return c;
}

// The provider fields and the fingerprint are left unset, so a plain payment stores them as
// absent. The creation time is a parameter because the list tests sort by it.
Payment MakePayment(const std::string& id, const std::string& precheck_id, TimePoint created_at) {
  Payment p;
  p.id = id;
  p.edge_payment_id = "edge-" + id;
  p.restaurant_id = "rest-1";
  p.device_id = "dev-1";
  p.cash_session_id = "cs-1";
  p.shift_id = "shift-1";
  p.precheck_id = precheck_id;
  p.method = "cash";
  p.amount = 700;
  p.currency = "RUB";
  p.status = "captured";
  p.business_date_local = "2025-03-01";
  p.created_at = created_at;
  p.updated_at = created_at;
  return p;
}

// Adds a store on top of the fixture's database, plus helpers that write the print_jobs and
// ticket_units rows the readiness rule looks at.
class CheckStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this test the next
    // line could dereference a database that was never opened.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<CheckStore>(*db_);
  }

  // The values are pasted straight into the SQL text, so arguments must not contain a single
  // quote. The columns that matter to the store are document_type, source_kind, source_id and
  // status; the others only complete the row.
  void PrintJob(const std::string& id, const std::string& document_type, const std::string& source_kind,
                const std::string& source_id, const std::string& status) {
    Exec("INSERT INTO print_jobs (id, restaurant_id, document_type, source_kind, source_id, status, max_attempts, "
         "created_at, updated_at) VALUES ('" +
         id + "', 'rest-1', '" + document_type + "', '" + source_kind + "', '" + source_id + "', '" + status +
         "', 3, '2025-03-01T12:00:00Z', '2025-03-01T12:00:00Z')");
  }

  // Moves an existing job to another status, which lets a test step through printing without
  // adding further jobs.
  void SetJobStatus(const std::string& id, const std::string& status) {
    Exec("UPDATE print_jobs SET status = '" + status + "' WHERE id = '" + id + "'");
  }

  // The ticket number is built from the id, so distinct ids give distinct numbers. Only id,
  // check_id and status take part in the readiness rule; the order id is fixed and need not match
  // the check's order.
  void Ticket(const std::string& id, const std::string& check_id, const std::string& status) {
    Exec("INSERT INTO ticket_units (id, ticket_number, restaurant_id, device_id, cash_session_id, shift_id, "
         "check_id, order_id, order_line_id, catalog_item_id, menu_item_id, name, sale_date_local, timezone, "
         "validity_mode, qr_payload, status, created_at, updated_at) VALUES ('" +
         id + "', 'N-" + id + "', 'rest-1', 'dev-1', 'cs-1', 'shift-1', '" + check_id +
         "', 'o-1', 'ol-1', 'ci-1', 'mi-1', 'Entry', '2025-03-01', 'UTC', 'sale_date', 'qr', '" + status +
         "', '2025-03-01T12:00:00Z', '2025-03-01T12:00:00Z')");
  }

  std::unique_ptr<CheckStore> store_;
};

// Stores one check with its optional parts unset and one with them set, then reads the first by id
// and the second by order, so both lookups are covered.
TEST_F(CheckStoreTest, CheckRoundTripsWithOptionalFieldsAbsentAndPresent) {
  Check bare = MakeCheck("chk-1", "o-1");
  ASSERT_TRUE(store_->CreateCheck(ctx_, bare));
  Check full = MakeCheck("chk-2", "o-2", "cs-1", 2);
  // Set before the insert to show that CreateCheck writes a given stamp and does not leave it to
  // the confirmation step.
  full.print_confirmed_at = At(12, 5, 0, 250'000'000);
  full.snapshot.text = R"({"document_type":"check","precheck_id":"pc-2"})";
  full.status = "refunded";
  ASSERT_TRUE(store_->CreateCheck(ctx_, full));

  auto got_bare = store_->GetCheck(ctx_, "chk-1");
  ASSERT_TRUE(got_bare) << got_bare.error().Text();
  EXPECT_EQ(got_bare->order_id, "o-1");
  EXPECT_EQ(got_bare->currency_code, "EUR");
  EXPECT_EQ(got_bare->subtotal, 1100);
  EXPECT_EQ(got_bare->discount_total, 100);
  EXPECT_EQ(got_bare->surcharge_total, 50);
  EXPECT_EQ(got_bare->tax_total, 90);
  EXPECT_EQ(got_bare->total, 1050);
  EXPECT_EQ(got_bare->paid_total, 1050);
  EXPECT_EQ(got_bare->remaining_total, 0);
  EXPECT_EQ(got_bare->business_date_local, "2025-03-01");
  EXPECT_EQ(got_bare->closed_at, At(12, 0, 0, 500'000'000));
  // An absent stamp must come back absent, not as a zero time.
  EXPECT_FALSE(got_bare->print_confirmed_at.has_value());
  EXPECT_EQ(got_bare->cash_session_id, "cs-1");
  EXPECT_EQ(got_bare->cash_shift_sequence, 1);
  // The snapshot was never set, so the read returns the empty object that CreateCheck stored in
  // its place.
  EXPECT_EQ(got_bare->snapshot.text, "{}");
  EXPECT_EQ(got_bare->created_at, At(12, 0, 0, 500'000'000));
  EXPECT_EQ(got_bare->updated_at, At(12, 0, 1));

  auto got_full = store_->GetCheckByOrder(ctx_, "o-2");
  ASSERT_TRUE(got_full) << got_full.error().Text();
  EXPECT_EQ(got_full->id, "chk-2");
  EXPECT_EQ(got_full->status, "refunded");
  EXPECT_EQ(got_full->print_confirmed_at, At(12, 5, 0, 250'000'000));
  // The text must come back character for character, without any JSON reformatting.
  EXPECT_EQ(got_full->snapshot.text, full.snapshot.text);
  EXPECT_EQ(got_full->cash_shift_sequence, 2);
}

// Both lookups share ReadCheck, yet each is tried because each has its own statement.
TEST_F(CheckStoreTest, MissingCheckIsNotFound) {
  ExpectNotFound(store_->GetCheck(ctx_, "nope"));
  ExpectNotFound(store_->GetCheckByOrder(ctx_, "nope"));
}

// Covers the two ways a zero time can come out of a read: it was stored as such, or the stored
// text could not be parsed.
TEST_F(CheckStoreTest, ZeroClosedTimeIsWrittenAndUnparsableTimesReadAsZero) {
  Check c = MakeCheck("chk-1", "o-1");
  c.closed_at = kZeroTime;
  ASSERT_TRUE(store_->CreateCheck(ctx_, c));
  auto got = store_->GetCheck(ctx_, "chk-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->closed_at, kZeroTime);

  // Raw SQL is the way to plant such text, since the store formats every time it writes.
  Exec("UPDATE checks SET created_at = 'yesterday' WHERE id = 'chk-1'");
  got = store_->GetCheck(ctx_, "chk-1");
  // One bad timestamp must not make the whole check unreadable; only that field falls back to
  // zero.
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->created_at, kZeroTime);
}

// Each case is compared twice, on the caller's record and on the row read back, since both must
// hold the same completed values.
TEST_F(CheckStoreTest, CreateCheckFillsDefaultsIntoTheCallersRecord) {
  struct Case {
    std::string name;
    std::string currency;
    int64_t total, paid, remaining;
    std::string want_currency;
    int64_t want_remaining;
  };
  // Columns are name, currency, total, paid, remaining, then the expected currency and remaining
  // amount. For the third case 1000 - 600 gives 400; for the fourth the paid sum exceeds the
  // total, so nothing is derived and 0 stays; in the fifth the given 150 wins over the 400 that
  // the totals would give.
  const std::vector<Case> cases = {
      {"blank currency", "", 1000, 1000, 0, "RUB", 0},
      {"currency kept", "USD", 1000, 1000, 0, "USD", 0},
      {"remaining from totals", "RUB", 1000, 600, 0, "RUB", 400},
      {"overpaid stays zero", "RUB", 1000, 1200, 0, "RUB", 0},
      {"given remaining kept", "RUB", 1000, 600, 150, "RUB", 150},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string id = "chk-" + std::to_string(++n);
    // All these checks carry session cs-1 and number 1, and each insert must succeed. The test
    // therefore relies on the table accepting a repeated number within a session.
    Check c = MakeCheck(id, "o-" + id);
    c.currency_code = tc.currency;
    c.total = tc.total;
    c.paid_total = tc.paid;
    c.remaining_total = tc.remaining;
    ASSERT_TRUE(store_->CreateCheck(ctx_, c));
    EXPECT_EQ(c.currency_code, tc.want_currency);
    EXPECT_EQ(c.remaining_total, tc.want_remaining);
    auto got = store_->GetCheck(ctx_, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->currency_code, tc.want_currency);
    EXPECT_EQ(got->remaining_total, tc.want_remaining);
  }
}

// Each of the two records clashes on one key only: same_order has a new id, and same_id has a new
// order. Both must end in the same domain error.
TEST_F(CheckStoreTest, SecondCheckForAnOrderOrSameIdIsDuplicate) {
  Check first = MakeCheck("chk-1", "o-1");
  ASSERT_TRUE(store_->CreateCheck(ctx_, first));
  Check same_order = MakeCheck("chk-2", "o-1");
  Check same_id = MakeCheck("chk-1", "o-9");
  // Pointers are used because CreateCheck takes a mutable reference, while the elements of a
  // braced list are const copies.
  for (Check* c : {&same_order, &same_id}) {
    auto st = store_->CreateCheck(ctx_, *c);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(domain::ErrDuplicateResource)) << st.error().Text();
  }
}

// Covers an empty session, consecutive numbers and a session whose only check has a high number.
TEST_F(CheckStoreTest, NumbersChecksPerCashSession) {
  auto first = store_->NextCheckCashShiftSequence(ctx_, "cs-1");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);

  // b1 alone holds number 7 in cs-2. Counting rows would give 2 as the next number there, while
  // taking the maximum gives 8.
  for (auto [id, session, seq] : std::vector<std::tuple<std::string, std::string, int64_t>>{
           {"a1", "cs-1", 1}, {"a2", "cs-1", 2}, {"b1", "cs-2", 7}}) {
    Check c = MakeCheck(id, "o-" + id, session, seq);
    ASSERT_TRUE(store_->CreateCheck(ctx_, c));
  }
  auto next_a = store_->NextCheckCashShiftSequence(ctx_, "cs-1");
  auto next_b = store_->NextCheckCashShiftSequence(ctx_, "cs-2");
  auto next_c = store_->NextCheckCashShiftSequence(ctx_, "cs-3");
  ASSERT_TRUE(next_a && next_b && next_c);
  EXPECT_EQ(*next_a, 3);
  EXPECT_EQ(*next_b, 8);
  // Checks in other sessions do not affect a session that has none.
  EXPECT_EQ(*next_c, 1);
}

// Shows that a number exists only through the check that carries it: once the insert is rolled
// back, the same number is handed out again.
TEST_F(CheckStoreTest, NumberTakenInsideTheTransactionIsReleasedByItsRollback) {
  // Every store call inside the lambda takes in_tx, not ctx_, so that the reads and writes join
  // the transaction under test.
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    auto next = store_->NextCheckCashShiftSequence(in_tx, "cs-1");
    if (!next) return ::platform::Fail(next.error());
    Check c = MakeCheck("chk-1", "o-1", "cs-1", *next);
    if (auto st = store_->CreateCheck(in_tx, c); !st) return st;
    Payment p = MakePayment("pay-1", "pc-1", At(12, 0, 0));
    if (auto st = store_->CreatePayment(in_tx, p); !st) return st;
    // A read in the same transaction must see the check just inserted, so the next number is
    // already 2.
    auto seen = store_->NextCheckCashShiftSequence(in_tx, "cs-1");
    if (!seen || *seen != 2) return ::platform::Fail("own insert not seen");
    // Returning a failure makes WithinTx roll back. Its text differs from the earlier failure, so
    // the comparison with "abort" below proves that every step before it passed.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  // Check and payment were written in one transaction and must both be gone.
  ExpectNotFound(store_->GetCheck(ctx_, "chk-1"));
  ExpectNotFound(store_->GetPayment(ctx_, "pay-1"));
  auto next = store_->NextCheckCashShiftSequence(ctx_, "cs-1");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 1);
}

// Walks one check through its printing steps and tries to confirm after each, with a later time on
// every try so that the stored stamp tells which call took effect.
TEST_F(CheckStoreTest, ConfirmsOnceCheckAndActiveTicketPrintsSucceeded) {
  Check c = MakeCheck("chk-1", "o-1");
  ASSERT_TRUE(store_->CreateCheck(ctx_, c));
  PrintJob("job-check", "check_nonfiscal", "check", "chk-1", "pending");
  Ticket("t-1", "chk-1", "active");
  PrintJob("job-t1", "ticket", "ticket", "t-1", "pending");

  // Expects the call itself to succeed and returns its answer. After an error value_or gives
  // false, so the test goes on without reading a missing value.
  auto mark = [&](TimePoint at) {
    auto r = store_->MarkCheckPrintConfirmedIfReady(ctx_, "chk-1", at);
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(false);
  };

  EXPECT_FALSE(mark(At(12, 1, 0)));  // nothing printed yet
  SetJobStatus("job-check", "succeeded");
  EXPECT_FALSE(mark(At(12, 2, 0)));  // the ticket is still pending
  SetJobStatus("job-t1", "succeeded");
  EXPECT_TRUE(mark(At(12, 3, 0, 500'000'000)));
  // All conditions still hold here; only the existing stamp makes the update match no row.
  EXPECT_FALSE(mark(At(12, 4, 0)));  // stamped once, never moved

  auto got = store_->GetCheck(ctx_, "chk-1");
  ASSERT_TRUE(got);
  // The stamp is from 12:03:00.5 and not from the refused call at 12:04. updated_at has the same
  // value, so a refused call does not touch it either.
  EXPECT_EQ(got->print_confirmed_at, At(12, 3, 0, 500'000'000));
  EXPECT_EQ(got->updated_at, At(12, 3, 0, 500'000'000));
}

// Each case builds its own check with its own jobs and tickets, so rows left by earlier cases
// cannot affect the result.
TEST_F(CheckStoreTest, PrintConfirmationReadiness) {
  struct Case {
    std::string name;
    // An empty source suffix points the job at the check itself; any other is appended to the
    // check's id to name one of its tickets.
    std::vector<std::vector<std::string>> jobs;     // document_type, source_kind, source suffix, status
    std::vector<std::pair<std::string, std::string>> tickets;  // id suffix, status
    bool want;
  };
  // The check's own job must have succeeded with source kind check, so a failed job or a reprint
  // is not enough. Voided and used tickets need no print, while every active ticket does: with t1
  // printed and t2 not, the answer is false.
  const std::vector<Case> cases = {
      {"no tickets, own job succeeded", {{"check_nonfiscal", "check", "", "succeeded"}}, {}, true},
      {"own job failed", {{"check_nonfiscal", "check", "", "failed"}}, {}, false},
      {"only a succeeded reprint", {{"check_nonfiscal", "check_reprint", "", "succeeded"}}, {}, false},
      {"only ticket voided", {{"check_nonfiscal", "check", "", "succeeded"}}, {{"t1", "voided"}}, true},
      {"used ticket without job", {{"check_nonfiscal", "check", "", "succeeded"}}, {{"t1", "used"}}, true},
      {"active ticket without job", {{"check_nonfiscal", "check", "", "succeeded"}}, {{"t1", "active"}}, false},
      {"active ticket with reprint job only",
       {{"check_nonfiscal", "check", "", "succeeded"}, {"ticket", "ticket_reprint", "t1", "succeeded"}},
       {{"t1", "active"}},
       false},
      {"one of two active tickets printed",
       {{"check_nonfiscal", "check", "", "succeeded"}, {"ticket", "ticket", "t1", "succeeded"}},
       {{"t1", "active"}, {"t2", "active"}},
       false},
      {"both active tickets printed",
       {{"check_nonfiscal", "check", "", "succeeded"},
        {"ticket", "ticket", "t1", "succeeded"},
        {"ticket", "ticket", "t2", "succeeded"}},
       {{"t1", "active"}, {"t2", "active"}},
       true},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string id = "chk-" + std::to_string(++n);
    Check c = MakeCheck(id, "o-" + id);
    ASSERT_TRUE(store_->CreateCheck(ctx_, c));
    int j = 0;
    for (const auto& job : tc.jobs) {
      // Must build the same id as the Ticket call below, or the job would belong to no ticket. In
      // the second-to-last case, for instance, suffix t1 gives chk-8-t1 in both places.
      const std::string source = job[2].empty() ? id : id + "-" + job[2];
      PrintJob(id + "-job-" + std::to_string(++j), job[0], job[1], source, job[3]);
    }
    for (const auto& [suffix, status] : tc.tickets) Ticket(id + "-" + suffix, id, status);
    auto r = store_->MarkCheckPrintConfirmedIfReady(ctx_, id, At(13, 0, 0));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, tc.want);
    auto got = store_->GetCheck(ctx_, id);
    ASSERT_TRUE(got);
    // Reads the row back as well, so the returned answer and the stored stamp must agree.
    EXPECT_EQ(got->print_confirmed_at.has_value(), tc.want);
  }
}

// The succeeded job is there on purpose: it meets the print condition, so only the missing check
// row can make the result false. That case is not an error.
TEST_F(CheckStoreTest, ConfirmingAMissingCheckIsFalse) {
  PrintJob("job-1", "check_nonfiscal", "check", "ghost", "succeeded");
  auto r = store_->MarkCheckPrintConfirmedIfReady(ctx_, "ghost", At(13, 0, 0));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// Optional texts must keep three states apart: absent, present but empty, and filled.
TEST_F(CheckStoreTest, PaymentRoundTripsWithProviderTextsAbsentAndPresent) {
  Payment bare = MakePayment("pay-1", "pc-1", At(12, 0, 0));
  // Nine significant digits check that creation times are kept to the nanosecond.
  Payment full = MakePayment("pay-2", "pc-1", At(12, 0, 1, 123'456'789));
  full.method = "card";
  full.provider_name = "acq";
  full.provider_transaction_id = "tx-9";
  full.provider_reference = "";  // present and empty stays present
  full.fingerprint_hash = "fp";
  ASSERT_TRUE(store_->CreatePayment(ctx_, bare));
  ASSERT_TRUE(store_->CreatePayment(ctx_, full));

  auto got_bare = store_->GetPayment(ctx_, "pay-1");
  ASSERT_TRUE(got_bare) << got_bare.error().Text();
  EXPECT_EQ(got_bare->edge_payment_id, "edge-pay-1");
  EXPECT_EQ(got_bare->restaurant_id, "rest-1");
  EXPECT_EQ(got_bare->device_id, "dev-1");
  EXPECT_EQ(got_bare->cash_session_id, "cs-1");
  EXPECT_EQ(got_bare->shift_id, "shift-1");
  EXPECT_EQ(got_bare->precheck_id, "pc-1");
  EXPECT_EQ(got_bare->method, "cash");
  EXPECT_EQ(got_bare->amount, 700);
  EXPECT_EQ(got_bare->currency, "RUB");
  EXPECT_EQ(got_bare->status, "captured");
  EXPECT_EQ(got_bare->business_date_local, "2025-03-01");
  // Each of these must come back as no value at all; an empty string would count as present and
  // fail here.
  EXPECT_FALSE(got_bare->provider_name || got_bare->provider_transaction_id || got_bare->provider_reference ||
               got_bare->fingerprint_hash);
  // This field is not among the stored payment columns, so a read leaves it unset.
  EXPECT_FALSE(got_bare->print_confirmation.has_value());
  EXPECT_EQ(got_bare->created_at, At(12, 0, 0));

  auto got_full = store_->GetPayment(ctx_, "pay-2");
  ASSERT_TRUE(got_full);
  EXPECT_EQ(got_full->provider_name, "acq");
  EXPECT_EQ(got_full->provider_transaction_id, "tx-9");
  EXPECT_EQ(got_full->provider_reference, std::optional<std::string>(""));
  EXPECT_EQ(got_full->fingerprint_hash, "fp");
  EXPECT_EQ(got_full->created_at, At(12, 0, 1, 123'456'789));

  ExpectNotFound(store_->GetPayment(ctx_, "nope"));
  // Stores the same record a second time, which must be refused as a duplicate.
  auto dup = store_->CreatePayment(ctx_, bare);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(domain::ErrDuplicateResource));
}

// Checks the order within one precheck first, then the batch read over several.
TEST_F(CheckStoreTest, ListsEveryPaymentOfThePrecheckOldestFirstTiesById) {
  // The ids run against the times: pay-a is the newest payment but sorts first by id. Expected are
  // pay-b and pay-c, both from 12:01 and ordered by id, then pay-a from 12:05. Sorting by id alone
  // would put pay-a in front.
  Payment late = MakePayment("pay-a", "pc-1", At(12, 5, 0));
  Payment tie_b = MakePayment("pay-c", "pc-1", At(12, 1, 0));
  Payment tie_a = MakePayment("pay-b", "pc-1", At(12, 1, 0));
  tie_a.status = "voided";  // the list does not filter by status
  // Earliest of all and lowest by id, so it would lead the list if the precheck filter let it
  // through.
  Payment other = MakePayment("pay-0", "pc-2", At(12, 0, 0));
  for (const Payment* p : {&late, &tie_b, &tie_a, &other}) ASSERT_TRUE(store_->CreatePayment(ctx_, *p));

  auto list = store_->ListPaymentsByPrecheck(ctx_, "pc-1");
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> ids;
  for (const auto& p : *list) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pay-b", "pay-c", "pay-a"}));

  auto none = store_->ListPaymentsByPrecheck(ctx_, "pc-none");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Several prechecks at once: by precheck, each in the same order.
  Payment third = MakePayment("pay-9", "pc-3", At(11, 0, 0));
  ASSERT_TRUE(store_->CreatePayment(ctx_, third));
  // The first case asks for pc-2 before pc-1 and still gets the pc-1 payments first, because rows
  // are sorted by precheck id. The second mixes in an unknown id and one with double quotes, which
  // must survive the packing into JSON. The third passes no ids and expects an empty list.
  struct Case {
    std::vector<std::string> prechecks, want;
  } cases[] = {
      {{"pc-2", "pc-1"}, {"pay-b", "pay-c", "pay-a", "pay-0"}},
      {{"pc-none", "pc-3", "pc-\"quoted\""}, {"pay-9"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto batch = store_->ListPaymentsByPrechecks(ctx_, c.prechecks);
    ASSERT_TRUE(batch) << batch.error().Text();
    // The vector still holds the ids of the previous read and must be emptied first.
    ids.clear();
    for (const auto& p : *batch) ids.push_back(p.id);
    EXPECT_EQ(ids, c.want) << c.prechecks.size() << " prechecks";
  }
}

// Stores one valid attempt, then two altered copies of it, each breaking a single rule.
TEST_F(CheckStoreTest, PaymentAttemptsKeepOptionalsAndRefuseDuplicatesAndOrphans) {
  Payment p = MakePayment("pay-1", "pc-1", At(12, 0, 0));
  ASSERT_TRUE(store_->CreatePayment(ctx_, p));
  PaymentAttempt a;
  a.id = "att-1";
  a.payment_id = "pay-1";
  a.cash_session_id = "cs-1";
  a.attempt_no = 1;
  a.method = "card";
  a.amount = 700;
  a.currency = "RUB";
  a.status = "captured";
  a.provider_transaction_id = "tx-1";
  a.attempted_at = At(12, 0, 0, 250'000'000);
  a.created_at = At(12, 0, 0, 250'000'000);
  ASSERT_TRUE(store_->CreatePaymentAttempt(ctx_, a));

  // CheckStore has no read for attempts, so the row is fetched directly from the database.
  std::optional<std::string> provider_name;
  std::optional<std::string> provider_transaction_id;
  std::string attempted_at;
  int attempt_no = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_,
                            "SELECT provider_name, provider_transaction_id, attempted_at, attempt_no "
                            "FROM payment_attempts WHERE id = 'att-1'",
                            {})
                  .Scan(provider_name, provider_transaction_id, attempted_at, attempt_no));
  EXPECT_FALSE(provider_name.has_value());
  EXPECT_EQ(provider_transaction_id, "tx-1");
  // The stored text always shows what DBTime produced: 250,000,000 nanoseconds appear as nine
  // fractional digits, trailing zeros included.
  EXPECT_EQ(attempted_at, "2025-03-01T12:00:00.250000000Z");
  EXPECT_EQ(attempt_no, 1);

  // Only the id is new; payment and attempt number repeat the stored row, so the refusal comes
  // from that pair and not from the id.
  PaymentAttempt same_no = a;
  same_no.id = "att-2";
  auto dup = store_->CreatePaymentAttempt(ctx_, same_no);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(domain::ErrDuplicateResource)) << dup.error().Text();

  // Points to a payment that was never stored. This must be reported as an invalid operation,
  // which callers can tell apart from a duplicate.
  PaymentAttempt orphan = a;
  orphan.id = "att-3";
  orphan.payment_id = "pay-missing";
  auto refused = store_->CreatePaymentAttempt(ctx_, orphan);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(domain::ErrInvalidOperation)) << refused.error().Text();
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
