/*
 * Runs the precheck store against a real database and reads the results back, partly through the
 * store and partly with direct SQL where the store has no read, as for the breakdown tables. Most
 * cases start from one sample bill and change just the fields they are about. Together they cover
 * defaults, round trips, uniqueness, ordering, the guards of both updates, and the breakdown with
 * its order, its NULLs and its rollback.
 */
#include "tarvos/internal/pos/infra/sqlite/precheck_store.h"

#include <gtest/gtest.h>

#include <chrono>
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
using ::tarvos::pos::domain::precheck::Precheck;
namespace pricing = ::tarvos::pos::domain::pricing;

using testing::At;

// The sums fit together: 1000 less 100 plus 50 gives the total of 950, all of it still to be paid.
// The tax of 80 is not added to it. By default the bill is issued for "ord-1", so a test that
// creates several must vary the order or the status, as an order takes one issued bill.
Precheck Sample(const std::string& id, const std::string& order_id = "ord-1", int version = 1,
                const std::string& status = "issued") {
  Precheck p;
  p.id = id;
  p.order_id = order_id;
  p.status = status;
  p.version = version;
  p.currency_code = "EUR";
  p.subtotal = 1000;
  p.discount_total = 100;
  p.surcharge_total = 50;
  p.tax_total = 80;
  p.total = 950;
  p.paid_total = 0;
  p.remaining_total = 950;
  p.snapshot.text = R"({"lines":[]})";
  p.created_at = At(5, 0, 0);
  // Carries a part below the second, so that a round trip which cut times to whole seconds would
  // be noticed.
  p.issued_at = At(5, 0, 0, 250000000);
  return p;
}

// Keeps one store per test on the fixture's database, with helpers to create a bill and to count
// rows.
class PrecheckStoreTest : public testing::StoreFixture {
 protected:
  // The base may stop on a fatal assertion, which does not end this function by itself, so db_ is
  // used only after the check.
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    store_ = std::make_unique<PrecheckStore>(*db_);
  }

  // Takes a copy because CreatePrecheck fills defaults in its argument. A failed assertion here
  // ends the helper and marks the test as failed, but the calling test runs on.
  void Create(Precheck p) {
    auto st = store_->CreatePrecheck(ctx_, p);
    ASSERT_TRUE(st) << st.error().Text();
  }

  // The table name is pasted into the SQL, so pass literals only. The start value of -1 keeps a
  // failed scan from passing for an empty table.
  int64_t Count(const std::string& table) {
    int64_t n = -1;
    auto st = db_->QueryRow(ctx_, "SELECT count(*) FROM " + table, {}).Scan(n);
    EXPECT_TRUE(st) << st.error().Text();
    return n;
  }

  std::unique_ptr<PrecheckStore> store_;
};

// Each case checks the caller's record as well as the stored row, because the defaults are meant
// to land in both.
TEST_F(PrecheckStoreTest, CreateFillsCurrencyAndRemainingDefaults) {
  struct Case {
    std::string name;
    std::string currency;
    int64_t total, paid, remaining;
    std::string want_currency;
    int64_t want_remaining;
  } cases[] = {
      {"blank currency, nothing paid", "", 1500, 0, 0, "RUB", 1500},
      {"blank with spaces", "  ", 1500, 500, 0, "RUB", 1000},
      {"overpaid keeps zero", "EUR", 1000, 1200, 0, "EUR", 0},
      {"given remaining kept", "USD", 1000, 0, 300, "USD", 300},
  };
  // Gives every case its own id and its own order; under one order the second issued bill would be
  // refused.
  int n = 0;
  // Traced through the rule: 1500 less 0 is 1500 and 1500 less 500 is 1000. For 1000 less 1200 the
  // result would be negative, so the zero stays. The given 300 is kept although 1000 is still
  // unpaid, since it is not zero.
  for (const auto& c : cases) {
    Precheck p = Sample("pc-" + std::to_string(n), "ord-" + std::to_string(n));
    ++n;
    p.currency_code = c.currency;
    p.total = c.total;
    p.paid_total = c.paid;
    p.remaining_total = c.remaining;
    auto st = store_->CreatePrecheck(ctx_, p);
    ASSERT_TRUE(st) << c.name << ": " << st.error().Text();
    EXPECT_EQ(p.currency_code, c.want_currency) << c.name << ": the caller's record";
    EXPECT_EQ(p.remaining_total, c.want_remaining) << c.name << ": the caller's record";
    auto stored = store_->GetPrecheck(ctx_, p.id);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_EQ(stored->currency_code, c.want_currency) << c.name;
    EXPECT_EQ(stored->remaining_total, c.want_remaining) << c.name;
  }
}

TEST_F(PrecheckStoreTest, RoundTripWithOptionalFieldsAbsentAndPresent) {
  // One bill is closed and the other cancelled, so both fit under "ord-1" without meeting the
  // limit of one issued bill.
  Precheck bare = Sample("pc-bare", "ord-1", 1, "closed");
  bare.snapshot.text = "";
  Create(bare);
  Precheck full = Sample("pc-full", "ord-1", 2, "cancelled");
  full.supersedes_precheck_id = "pc-bare";
  full.closed_at = At(6, 30, 0, 5);
  full.cancelled_by_employee_id = "emp-7";
  // Present but empty, which must not be confused with the absent reason of the first bill.
  full.cancellation_reason = "";
  Create(full);

  auto got_bare = store_->GetPrecheck(ctx_, "pc-bare");
  ASSERT_TRUE(got_bare) << got_bare.error().Text();
  // The default is seen only in the stored row, so the check has to go through a read.
  EXPECT_EQ(got_bare->snapshot.text, "{}") << "an empty snapshot is stored as {}";
  EXPECT_FALSE(got_bare->supersedes_precheck_id.has_value());
  EXPECT_FALSE(got_bare->closed_at.has_value());
  EXPECT_FALSE(got_bare->cancelled_by_employee_id.has_value());
  EXPECT_FALSE(got_bare->cancellation_reason.has_value());

  auto got = store_->GetPrecheck(ctx_, "pc-full");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->order_id, "ord-1");
  EXPECT_EQ(got->status, "cancelled");
  EXPECT_EQ(got->version, 2);
  EXPECT_EQ(got->supersedes_precheck_id, std::optional<std::string>("pc-bare"));
  EXPECT_EQ(got->currency_code, "EUR");
  EXPECT_EQ(got->subtotal, 1000);
  EXPECT_EQ(got->discount_total, 100);
  EXPECT_EQ(got->surcharge_total, 50);
  EXPECT_EQ(got->tax_total, 80);
  EXPECT_EQ(got->total, 950);
  EXPECT_EQ(got->paid_total, 0);
  EXPECT_EQ(got->remaining_total, 950);
  EXPECT_EQ(got->snapshot.text, R"({"lines":[]})") << "the snapshot comes back byte for byte";
  EXPECT_EQ(got->created_at, At(5, 0, 0));
  EXPECT_EQ(got->issued_at, At(5, 0, 0, 250000000));
  // The closing time takes the path for optional times and has to keep its small fraction just
  // like the required ones.
  EXPECT_EQ(got->closed_at, std::optional<TimePoint>(At(6, 30, 0, 5)));
  EXPECT_EQ(got->cancelled_by_employee_id, std::optional<std::string>("emp-7"));
  EXPECT_EQ(got->cancellation_reason, std::optional<std::string>("")) << "a present empty text stays present";
}

TEST_F(PrecheckStoreTest, CreateRefusesRepeatedIdAndSecondIssuedPerOrder) {
  Create(Sample("pc-1"));
  // A different order, so the repeated id is the one thing that can clash.
  Precheck again = Sample("pc-1", "ord-2");
  auto repeated = store_->CreatePrecheck(ctx_, again);
  ASSERT_FALSE(repeated);
  EXPECT_TRUE(repeated.error().Is(domain::ErrDuplicateResource)) << repeated.error().Text();

  // A new id and a new version, so the refusal comes from the issued status that both bills of
  // "ord-1" share.
  Precheck second = Sample("pc-2", "ord-1", 2);
  auto issued_twice = store_->CreatePrecheck(ctx_, second);
  ASSERT_FALSE(issued_twice);
  EXPECT_TRUE(issued_twice.error().Is(domain::ErrDuplicateResource)) << issued_twice.error().Text();
}

// The text is compared as well as the kind, which shows that nothing is wrapped around the error.
TEST_F(PrecheckStoreTest, MissingPrecheckIsNotFound) {
  auto by_id = store_->GetPrecheck(ctx_, "pc-404");
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().Text(), "not found");
  EXPECT_TRUE(by_id.error().Is(domain::ErrNotFound));
}

TEST_F(PrecheckStoreTest, ActivePrecheckIsTheIssuedOne) {
  // The cancelled bill shares its order with the issued one, so the lookup has to pick by status
  // and not by order alone.
  Create(Sample("pc-old", "ord-1", 1, "cancelled"));
  Create(Sample("pc-new", "ord-1", 2, "issued"));
  Create(Sample("pc-closed", "ord-2", 1, "closed"));

  auto active = store_->GetActivePrecheckByOrder(ctx_, "ord-1");
  ASSERT_TRUE(active) << active.error().Text();
  EXPECT_EQ(active->id, "pc-new");

  // This order does have a bill, but a closed one, so the status filter alone causes the miss.
  auto none = store_->GetActivePrecheckByOrder(ctx_, "ord-2");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "not found") << "a closed precheck is not active";
}

TEST_F(PrecheckStoreTest, ListByOrderOldestVersionFirstThenCreationTime) {
  // Only this bill is issued; the other three of the order are cancelled so that the database
  // accepts them all.
  Precheck v3 = Sample("pc-v3", "ord-1", 3, "issued");
  Precheck v1 = Sample("pc-v1", "ord-1", 1, "cancelled");
  Precheck v2_late = Sample("pc-v2-late", "ord-1", 2, "cancelled");
  // The late one is created at 5:10 and the early one at 5:05, both as version 2, so creation time
  // has to decide between them. Version 3 keeps the sample's 5:00 and still comes last, which
  // shows that the version outranks the time.
  v2_late.created_at = At(5, 10, 0);
  Precheck v2_early = Sample("pc-v2-early", "ord-1", 2, "cancelled");
  v2_early.created_at = At(5, 5, 0);
  // Inserted out of order on purpose, with the later of the two equal versions first, so insertion
  // order cannot pass for the expected one.
  for (const auto& p : {v3, v2_late, v1, v2_early}) Create(p);
  Create(Sample("pc-other", "ord-2"));

  auto list = store_->ListPrechecksByOrder(ctx_, "ord-1");
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> ids;
  for (const auto& p : *list) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pc-v1", "pc-v2-early", "pc-v2-late", "pc-v3"}));

  // No bills is an empty list here, while the lookup of the active bill reports an error.
  auto none = store_->ListPrechecksByOrder(ctx_, "ord-404");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(PrecheckStoreTest, LifecycleChangesOnlyAnIssuedUnpaidPrecheck) {
  Precheck paid = Sample("pc-paid", "ord-paid");
  // Still issued, so the paid sum of 300 is the only reason for the refusal.
  paid.paid_total = 300;
  Create(paid);
  Create(Sample("pc-closed", "ord-closed", 1, "closed"));
  Create(Sample("pc-cancelled", "ord-cancelled", 1, "cancelled"));

  struct Case {
    std::string id;
  } refused[] = {{"pc-paid"}, {"pc-closed"}, {"pc-cancelled"}, {"pc-404"}};
  // The cases fail for different reasons: partly paid, closed, cancelled and unknown. All must
  // give the same error, since the store sees only that no row was changed.
  for (const auto& c : refused) {
    // The order id here is the sample's and does not match the stored bill, which is harmless
    // because the update looks for the id alone.
    Precheck cancel = Sample(c.id);
    cancel.status = "cancelled";
    cancel.closed_at = At(7, 0, 0);
    cancel.cancelled_by_employee_id = "emp-1";
    cancel.cancellation_reason = "guest left";
    auto st = store_->UpdatePrecheckLifecycle(ctx_, cancel);
    ASSERT_FALSE(st) << c.id;
    EXPECT_TRUE(st.error().Is(domain::ErrInvariantViolation)) << c.id;
    EXPECT_EQ(st.error().Text(), "domain invariant violation") << c.id << ": the bare sentinel";
  }
  // The refusal must leave the row as it was, not merely report an error.
  auto untouched = store_->GetPrecheck(ctx_, "pc-paid");
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->status, "issued");
  EXPECT_FALSE(untouched->cancelled_by_employee_id.has_value());

  Create(Sample("pc-open", "ord-open"));
  Precheck cancel = Sample("pc-open", "ord-open");
  cancel.status = "cancelled";
  cancel.closed_at = At(7, 0, 0);
  cancel.cancelled_by_employee_id = "emp-1";
  cancel.cancellation_reason = "guest left";
  cancel.total = 1;  // not part of the lifecycle: must not be written
  auto st = store_->UpdatePrecheckLifecycle(ctx_, cancel);
  ASSERT_TRUE(st) << st.error().Text();
  auto got = store_->GetPrecheck(ctx_, "pc-open");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "cancelled");
  EXPECT_EQ(got->closed_at, std::optional<TimePoint>(At(7, 0, 0)));
  EXPECT_EQ(got->cancelled_by_employee_id, std::optional<std::string>("emp-1"));
  EXPECT_EQ(got->cancellation_reason, std::optional<std::string>("guest left"));
  // The stored total is still the sample's 950, not the 1 in the record passed in.
  EXPECT_EQ(got->total, 950);

  // The same record again: the row is now cancelled, so the condition on the issued status no
  // longer matches.
  auto twice = store_->UpdatePrecheckLifecycle(ctx_, cancel);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(domain::ErrInvariantViolation)) << "a cancelled precheck is final";
}

TEST_F(PrecheckStoreTest, PaymentUpdateWritesTotalsWhateverTheStatus) {
  Create(Sample("pc-1"));
  Precheck paid = Sample("pc-1");
  paid.status = "closed";
  paid.paid_total = 950;
  paid.remaining_total = 0;
  paid.closed_at = At(8, 0, 0);
  // The row moves from issued to closed while the paid sum goes from 0 to 950, the full total.
  auto st = store_->UpdatePrecheckPayment(ctx_, paid);
  ASSERT_TRUE(st) << st.error().Text();
  auto got = store_->GetPrecheck(ctx_, "pc-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "closed");
  EXPECT_EQ(got->paid_total, 950);
  EXPECT_EQ(got->remaining_total, 0);
  EXPECT_EQ(got->closed_at, std::optional<TimePoint>(At(8, 0, 0)));

  // No status guard: a closed row still takes the update, and an absent
  // closing time clears it.
  paid.status = "issued";
  // A part payment of 500 leaves 450 of the 950. The store takes both numbers as given.
  paid.paid_total = 500;
  paid.remaining_total = 450;
  paid.closed_at.reset();
  ASSERT_TRUE(store_->UpdatePrecheckPayment(ctx_, paid));
  got = store_->GetPrecheck(ctx_, "pc-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "issued");
  EXPECT_EQ(got->paid_total, 500);
  // The earlier update had set a closing time, so its absence shows that NULL was written and the
  // column was not skipped.
  EXPECT_FALSE(got->closed_at.has_value());

  // Changing only the id turns the update that just worked into one that matches no row.
  paid.id = "pc-404";
  auto missing = store_->UpdatePrecheckPayment(ctx_, paid);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "not found");
}

// Pricing result with two lines, one of them full and one nearly bare, so that a single write
// covers both given and absent fields. The first line adds up: 2 at 500 is 1000, less 100 plus 50
// is 950, and with a tax of 95 the total is 1045.
pricing::CalculationResult TwoLineResult() {
  pricing::CalculationResult r;
  pricing::LineBreakdown first;
  first.order_line_id = "line-1";
  first.menu_item_id = "menu-1";
  first.catalog_item_id = "cat-1";
  first.name = "Burger";
  first.quantity = 2;
  first.unit_price_minor = 500;
  first.subtotal_minor = 1000;
  first.discount_total_minor = 100;
  first.surcharge_total_minor = 50;
  first.taxable_base_minor = 950;
  first.tax_total_minor = 95;
  first.tax_added_minor = 95;
  first.total_minor = 1045;
  first.currency_code = "RUB";
  first.tax_profile_id = "tp-1";
  // Two modifiers, so their order under the line can be seen; bacon is 2 at 40, which makes 80.
  first.modifiers = {{"grp-1", "opt-cheese", "Cheese", 1, 30, 30}, {"grp-1", "opt-bacon", "Bacon", 2, 40, 80}};
  // Has neither modifiers nor a tax profile, which tests the step from one line to the next and
  // the NULL in that column.
  pricing::LineBreakdown second;
  second.order_line_id = "line-2";
  second.menu_item_id = "menu-2";
  second.catalog_item_id = "cat-2";
  second.name = "Tea";
  second.quantity = 1;
  second.currency_code = "RUB";
  r.lines = {first, second};
  // Leaves out the policy, the order line and the reason, which must reach the table as NULL.
  pricing::DiscountBreakdown d;
  d.discount_id = "disc-1";
  d.scope = "order";
  d.application_index = 1;
  d.amount_kind = "fixed";
  d.amount_minor = 100;
  r.discounts = {d};
  // Sets the policy and the reason that the discount leaves out, so both ways of binding are
  // covered.
  pricing::SurchargeBreakdown s;
  s.surcharge_id = "sur-1";
  s.pricing_policy_id = "pol-9";
  s.kind = "service";
  s.application_index = 2;
  s.amount_kind = "percentage";
  s.amount_minor = 50;
  s.reason = "evening";
  r.surcharges = {s};
  // The two parts, 48 and 47, make up the first line's tax of 95. The component with priority 2
  // stands first on purpose: if the store sorted by priority, the order would change.
  pricing::TaxComponentBreakdown compound{"line-1", "tp-1", "tr-2", "Local", "vat", "exclusive", 500, 950, 48,
                                          true, 2};
  pricing::TaxComponentBreakdown plain{"line-1", "tp-1", "tr-1", "State", "vat", "exclusive", 500, 950, 47,
                                       false, 1};
  r.taxes = {compound, plain};
  return r;
}

TEST_F(PrecheckStoreTest, BreakdownWritesEachLineThenItsModifiersThenTheRest) {
  Create(Sample("pc-1"));
  // The five tables number their rows apart; a log on the same connection
  // shows the order across them.
  Exec("CREATE TEMP TABLE insert_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT NOT NULL);"
       "CREATE TEMP TRIGGER log_line AFTER INSERT ON precheck_lines BEGIN "
       "INSERT INTO insert_log (what) VALUES ('line:' || NEW.order_line_id); END;"
       "CREATE TEMP TRIGGER log_modifier AFTER INSERT ON precheck_line_modifiers BEGIN "
       "INSERT INTO insert_log (what) VALUES ('modifier:' || NEW.modifier_option_id); END;"
       "CREATE TEMP TRIGGER log_discount AFTER INSERT ON precheck_discounts BEGIN "
       "INSERT INTO insert_log (what) VALUES ('discount:' || NEW.discount_id); END;"
       "CREATE TEMP TRIGGER log_surcharge AFTER INSERT ON precheck_surcharges BEGIN "
       "INSERT INTO insert_log (what) VALUES ('surcharge:' || NEW.surcharge_id); END;"
       "CREATE TEMP TRIGGER log_tax AFTER INSERT ON precheck_taxes BEGIN "
       "INSERT INTO insert_log (what) VALUES ('tax:' || NEW.tax_rule_id); END;");
  // The triggers are in place before this call, so each insert leaves one entry in the log.
  auto st = store_->CreatePrecheckBreakdown(ctx_, "pc-1", TwoLineResult());
  ASSERT_TRUE(st) << st.error().Text();

  std::vector<std::string> order;
  auto rows = db_->Query(ctx_, "SELECT what FROM insert_log ORDER BY seq", {});
  ASSERT_TRUE(rows) << rows.error().Text();
  while (rows->Next()) {
    std::string what;
    ASSERT_TRUE(rows->Scan(what));
    order.push_back(what);
  }
  // The cursor would otherwise stay open until the end of the test, while more queries follow on
  // the same database.
  rows->Close();
  // Both modifiers come between the two lines, and the tax rules keep the order of the result,
  // tr-2 before tr-1.
  EXPECT_EQ(order, (std::vector<std::string>{"line:line-1", "modifier:opt-cheese", "modifier:opt-bacon",
                                             "line:line-2", "discount:disc-1", "surcharge:sur-1", "tax:tr-2",
                                             "tax:tr-1"}));

  // Bacon is the second modifier, so this also shows that values are not taken over from the
  // first.
  std::string mod_line;
  int64_t mod_qty = 0, mod_total = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_,
                            "SELECT order_line_id, quantity, total_minor FROM precheck_line_modifiers "
                            "WHERE modifier_option_id = 'opt-bacon'",
                            {})
                  .Scan(mod_line, mod_qty, mod_total));
  EXPECT_EQ(mod_line, "line-1") << "a modifier carries its line's id";
  EXPECT_EQ(mod_qty, 2);
  EXPECT_EQ(mod_total, 80);

  // Read into optionals because one of the two lines has no tax profile; a plain string could not
  // show the NULL.
  std::optional<std::string> profile_1, profile_2;
  int64_t total_1 = 0;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT tax_profile_id, total_minor FROM precheck_lines WHERE order_line_id = 'line-1'",
                            {})
                  .Scan(profile_1, total_1));
  ASSERT_TRUE(
      db_->QueryRow(ctx_, "SELECT tax_profile_id FROM precheck_lines WHERE order_line_id = 'line-2'", {}).Scan(profile_2));
  EXPECT_EQ(profile_1, std::optional<std::string>("tp-1"));
  EXPECT_EQ(total_1, 1045);
  EXPECT_FALSE(profile_2.has_value()) << "an absent tax profile is NULL";

  std::optional<std::string> policy, line, reason;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT pricing_policy_id, order_line_id, reason FROM precheck_discounts", {})
                  .Scan(policy, line, reason));
  EXPECT_FALSE(policy || line || reason) << "absent discount fields are NULL";
  std::optional<std::string> s_policy, s_reason;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT pricing_policy_id, reason FROM precheck_surcharges", {}).Scan(s_policy,
                                                                                                      s_reason));
  EXPECT_EQ(s_policy, std::optional<std::string>("pol-9"));
  EXPECT_EQ(s_reason, std::optional<std::string>("evening"));

  // Starts from -1, which is neither of the expected values, and shows that the flag is stored as
  // the integers 1 and 0.
  int64_t compound = -1, plain = -1;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT compound FROM precheck_taxes WHERE tax_rule_id = 'tr-2'", {}).Scan(compound));
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT compound FROM precheck_taxes WHERE tax_rule_id = 'tr-1'", {}).Scan(plain));
  EXPECT_EQ(compound, 1);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(Count("precheck_taxes"), 2);
}

// A result without entries is valid: each loop runs zero times and the call succeeds.
TEST_F(PrecheckStoreTest, EmptyBreakdownWritesNothing) {
  Create(Sample("pc-1"));
  ASSERT_TRUE(store_->CreatePrecheckBreakdown(ctx_, "pc-1", pricing::CalculationResult{}));
  for (const char* table : {"precheck_lines", "precheck_line_modifiers", "precheck_discounts", "precheck_surcharges",
                            "precheck_taxes"}) {
    EXPECT_EQ(Count(table), 0) << table;
  }
}

// Creates the bill and its breakdown in one transaction, reads the bill back inside it and then
// fails on purpose.
TEST_F(PrecheckStoreTest, IssueWithBreakdownRollsBackWithItsTransaction) {
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    Precheck p = Sample("pc-1");
    if (auto st = store_->CreatePrecheck(in_tx, p); !st) return st;
    if (auto st = store_->CreatePrecheckBreakdown(in_tx, "pc-1", TwoLineResult()); !st) return st;
    auto seen = store_->GetActivePrecheckByOrder(in_tx, "ord-1");
    // If the transaction could not see its own bill, this error would end it and the text would
    // not be "abort". The check on the text thus proves the read as well.
    if (!seen) return ::platform::Fail(seen.error());
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort") << "the transaction sees its own writes";
  // The counts run outside the transaction, after the rollback, so they show what was really kept.
  EXPECT_EQ(Count("prechecks"), 0);
  EXPECT_EQ(Count("precheck_lines"), 0);
  EXPECT_EQ(Count("precheck_line_modifiers"), 0);
  EXPECT_EQ(Count("precheck_taxes"), 0);
}

TEST_F(PrecheckStoreTest, BreakdownOfAnUnknownPrecheckFailsAsInvalidOperation) {
  // The breakdown tables reference their precheck; the first line fails.
  auto st = store_->CreatePrecheckBreakdown(ctx_, "pc-404", TwoLineResult());
  // The broken reference is mapped to the invalid-operation error, not to the not-found error that
  // an unknown id gives in the payment update.
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(domain::ErrInvalidOperation)) << st.error().Text();
  // The failure on the first line stops the call, so none of the later inserts is tried.
  EXPECT_EQ(Count("precheck_lines"), 0);
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
